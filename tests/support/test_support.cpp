/*
 * Gives the tests their common ground: temporary folders, file and log reading, and a fixture
 * around the library's global state. LibraryTest loads the library and points its client path at a
 * fresh TempDir; on the way out it unloads the library and then resets the clock, random source
 * and debug switches. The remaining functions stand alone and mostly turn files or text into
 * values that a test can compare.
 */
#include "support/test_support.h"

#include <elf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/library.h"
#include "model/clientpath.h"
#include "model/log.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace ruvo::test {

// mkdtemp replaces the X characters in place, so it needs a writable string of its own. The slash
// is added afterwards because File simply joins the path and the name.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

// The error_code form keeps remove_all from reporting a file system error by exception, which
// would end the program if it left a destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, so a test has to use Exists to tell a
// missing log from an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Walks the section headers of a 64-bit ELF image to its dynamic symbol table, whose sh_link is
// the index of the section holding the names. Headers and symbols are copied out with memcpy, as
// the string's bytes need not be aligned for them. A file shorter than the ELF header gives an
// empty set.
std::set<std::string> ExportedNames(const std::string& path) {
    const std::string image = ReadFile(path);
    std::set<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    for (int i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, image.data() + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof section);
        if (section.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strings;
        std::memcpy(&strings, image.data() + header.e_shoff + section.sh_link * sizeof(Elf64_Shdr),
                    sizeof strings);
        for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + section.sh_offset + offset, sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined entries are symbols the library imports, and local ones cannot be linked
            // against from outside; neither counts as exported.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A final line break adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an empty
// text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> WithoutTimeStamps(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        // In "09:30:15.123 text" the separators stand at 2, 5, 8 and 12, so 13 characters are cut.
        // The length is tested first to keep those positions in range; other lines pass unchanged.
        const bool stamped = line.size() >= 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
                             line[12] == ' ';
        out.push_back(stamped ? line.substr(13) : line);
    }
    return out;
}

LogonStruct LogonRecord(const std::string& user, const std::string& password, const std::string& newPassword,
                        char reset, char reports) {
    LogonStruct logon;
    std::memset(&logon, 0, sizeof logon);
    // Copying at most one byte less than the field leaves the last zero from memset in place, so a
    // text that is too long is cut but still terminated.
    std::strncpy(logon.UserID, user.c_str(), sizeof logon.UserID - 1);
    std::strncpy(logon.Password, password.c_str(), sizeof logon.Password - 1);
    std::strncpy(logon.NewPassword, newPassword.c_str(), sizeof logon.NewPassword - 1);
    logon.Reset = reset;
    logon.Reports = reports;
    return logon;
}

// A line can satisfy one needle at most: the single line "a b" does not match the needles "a" and
// "b", while "a" and "b" on two lines do. No needles at all count as found.
bool ContainsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& needles) {
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < needles.size() && line.find(needles[next]) != std::string::npos) ++next;
    }
    return next == needles.size();
}

void LibraryTest::SetUp() {
    LibraryLoad();
    SetClientPath(dir_.Path());
}

void LibraryTest::TearDown() {
    // The unload comes first, so the library still has the test's clock and random source while it
    // shuts down.
    LibraryUnload();
    platform::SetClock(nullptr);
    platform::SetRandom(nullptr);
    for (auto* flag : {&Debugging, &GenerateHostLog, &GeneratePriceFeedLog, &GenerateDOMLog,
                       &GenerateOrderLog, &FlushBugBuster, &TraceAppCalls, &DebugDebugging}) {
        flag->store(false);
    }
    // This switch goes back to true, unlike those in the loop above.
    SyntheticTrace = true;
}

std::string LibraryTest::TraceLog() const { return ReadFile(dir_.File(kTraceLogName)); }
std::string LibraryTest::ErrorLog() const { return ReadFile(dir_.File(kErrorLogName)); }

// The key repeats when it is shorter than the password, and must not be empty unless the password
// is. Key "K" (4B) and password "A" (41) give 0A. The cast to unsigned char keeps both digit
// indexes between 0 and 15.
std::string FakeEncryptedPassword(const std::string& key, const std::string& password) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < password.size(); ++i) {
        const auto c = static_cast<unsigned char>(password[i] ^ key[i % key.size()]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace ruvo::test
