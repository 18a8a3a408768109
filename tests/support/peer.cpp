/*
 * Plays the far end of the library's connections over loopback TCP: a server with its own thread,
 * and a small blocking client. The thread accepts one client at a time, cuts its bytes into
 * length-prefixed frames, unpacks compressed ones, records them and hands them to the test's
 * script. Tests send from their own threads or from the script and wait on counters that the
 * thread moves. stateLock_ guards the records, counters and handlers, ioLock_ the client socket
 * and the sending; closing a client is left to the peer's thread. The wire functions hold the
 * framing, compression and field-list rules and keep no state.
 */
#include "support/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "comms/compression.h"
#include "support/order_desk.h"
#include "support/refdata_fixture.h"

namespace ruvo::test {
namespace {

constexpr char kSoh = '\x01';
// Both presets are longer than 16 bytes, the longest copy an item can ask for, so a copy from them
// needs no range check.
constexpr char kPresetBlanks[] = "                  ";
constexpr char kPresetEquals[] = "==================";

// Cuts blanks and control characters, zero bytes included, from both ends. The unsigned cast keeps
// bytes from 0x80 up, which would be negative as plain char and be cut as well.
std::string Trimmed(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

// The substitution tables are data both ends share; the letter rules are the peer's own.
const SubstitutionTable& PeerEncodeTable(char letter) { return EncodeTableOf(letter >= 'A' && letter <= 'E' ? letter : 'Z'); }
// The same letter rule as for encoding: a letter outside A to E shares the table of Z, so a body
// packed under K is unpacked with the table that packed it.
const SubstitutionTable& PeerDecodeTable(char letter) { return DecodeTableOf(letter >= 'A' && letter <= 'E' ? letter : 'Z'); }

// A fixed end point rather than a span, so waking early and waiting again does not stretch the
// timeout.
auto Deadline(int timeoutMs) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs); }

}  // namespace

namespace wire {

// Puts the length in front, high byte first and not counting its own two bytes: 300 bytes of body
// start with 0x01 0x2C. A body may have at most 65535 bytes, the most the prefix can hold.
std::string Frame(std::string_view body) {
    std::string out;
    out.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(body.size() & 0xFF));
    out.append(body);
    return out;
}

// Packs a body as the letter, code bytes 2 to 4 unchanged, then groups of a two-byte flag word and
// up to 16 items. A set flag bit marks a two-byte copy, a clear one a single byte through the
// letter's table. The search is greedy: at each place it takes the longest copy it finds.
std::string CompressBody(std::string_view body, char letter) {
    // What the receiver must end up with: a blank in place of the first code digit.
    std::string target(body);
    // The header below always takes three bytes from offset 1, so a shorter body is filled up with
    // blanks.
    if (target.size() < 4) target.resize(4, ' ');
    target[0] = ' ';
    const SubstitutionTable& table = PeerEncodeTable(letter);
    std::string out;
    out.push_back(letter);
    out.append(target, 1, 3);
    // Offset 0 holds the letter and can never be a flag word's place, so 0 stands for no flag word
    // yet.
    std::size_t flagAt = 0;
    unsigned flags = 0;
    // Starting at a full group makes the first item open a flag word; a body of four bytes gets
    // none.
    int items = 16;
    std::size_t i = 4;
    while (i < target.size()) {
        if (items == 16) {
            // A group's flags are known only after its last item, so its word is reserved as two
            // zero bytes and filled in here, low byte first, when the next group opens.
            if (flagAt != 0) {
                out[flagAt] = static_cast<char>(flags & 0xFF);
                out[flagAt + 1] = static_cast<char>(flags >> 8);
            }
            flagAt = out.size();
            out.append(2, '\0');
            flags = 0;
            items = 0;
        }
        // The longest match of 3 to 16 bytes: a preset, or earlier bytes from offset 3 on.
        std::size_t bestLength = 0;
        int bestPosition = 0;
        // The length is stored as length - 1 in four bits, hence 16 at most, and a match must not
        // run past the end of the body.
        const std::size_t limit = std::min<std::size_t>(16, target.size() - i);
        for (int preset = 1; preset <= 2; ++preset) {
            const char* source = preset == 1 ? kPresetBlanks : kPresetEquals;
            std::size_t n = 0;
            while (n < limit && target[i + n] == source[n]) ++n;
            // Strictly longer, so on equal length the earlier candidate stays: blanks, then equals
            // signs, then the lowest offset.
            if (n > bestLength) {
                bestLength = n;
                bestPosition = preset;
            }
        }
        // Offsets count from the start of the unpacked body, not back from the current place. 1
        // and 2 are taken by the presets, and twelve bits end at 4095, so in a longer body later
        // bytes cannot serve as a source.
        for (std::size_t p = 3; p < i && p < 4096; ++p) {
            std::size_t n = 0;
            while (n < limit && target[p + n] == target[i + n]) ++n;  // may overlap: decoded byte by byte
            if (n > bestLength) {
                bestLength = n;
                bestPosition = static_cast<int>(p);
            }
        }
        // A copy costs two bytes, so a match of one or two saves nothing. The high four bits of
        // the first byte are the top of the offset, the low four the length less one: offset 291
        // (0x123) with length 5 becomes 0x14 0x23.
        if (bestLength >= 3) {
            out.push_back(static_cast<char>(((bestPosition >> 8) << 4) | static_cast<int>(bestLength - 1)));
            out.push_back(static_cast<char>(bestPosition & 0xFF));
            flags |= 1u << items;
            i += bestLength;
        } else {
            // Only single bytes go through the table; the header, flag words and copies stand as
            // they are.
            out.push_back(static_cast<char>(table[static_cast<uint8_t>(target[i])]));
            ++i;
        }
        ++items;
    }
    // The last group is rarely full; its word still has to be written, with the unused bits left
    // at 0.
    if (flagAt != 0) {
        out[flagAt] = static_cast<char>(flags & 0xFF);
        out[flagAt + 1] = static_cast<char>(flags >> 8);
    }
    return out;
}

// Undoes CompressBody, with a blank for the first code digit. False for a body under four bytes, a
// cut flag word or copy, or a copy that starts beyond what is unpacked so far; out then keeps the
// part already done.
bool DecompressBody(std::string_view body, std::string& out) {
    out.clear();
    if (body.size() < 4) return false;
    const SubstitutionTable& table = PeerDecodeTable(body[0]);
    out.push_back(' ');
    out.append(body.substr(1, 3));
    std::size_t r = 4;
    unsigned flags = 0;
    int bits = 0;
    while (r < body.size()) {
        if (bits == 0) {
            if (r + 2 > body.size()) return false;
            flags = static_cast<uint8_t>(body[r]) | (static_cast<unsigned>(static_cast<uint8_t>(body[r + 1])) << 8);
            r += 2;
            bits = 16;
            // A flag word with nothing behind it is taken as a proper end.
            if (r == body.size()) break;
        }
        // Flags are used from the lowest bit up, the order in which the packing side sets them.
        const bool copy = flags & 1u;
        flags >>= 1;
        --bits;
        if (!copy) {
            out.push_back(static_cast<char>(table[static_cast<uint8_t>(body[r++])]));
            continue;
        }
        if (r + 2 > body.size()) return false;
        const auto b0 = static_cast<uint8_t>(body[r]);
        const auto b1 = static_cast<uint8_t>(body[r + 1]);
        r += 2;
        const std::size_t n = (b0 & 0x0F) + 1u;
        // The masked high bits times 16 land at bits 8 to 11: 0x14 0x23 gives 0x10 * 16 + 0x23 =
        // 291, and a length of 4 + 1 = 5.
        const std::size_t position = (b0 & 0xF0u) * 16u + b1;
        if (position == 1 || position == 2) {
            out.append(position == 1 ? kPresetBlanks : kPresetEquals, n);
        } else {
            // Checking the start is enough. Each byte copied lengthens out by one, so position + k
            // stays inside it even when the copy overlaps its own output. This is why the bytes go
            // one at a time: "ab" with a copy of 4 from the a becomes "ababab".
            if (position >= out.size()) return false;
            for (std::size_t k = 0; k < n; ++k) out.push_back(out[position + k]);
        }
    }
    return true;
}

// Each item, the last one too, ends with the separator, which ParseFieldList relies on. Group
// marks go in as ordinary items.
std::string FieldListBody(const FieldItems& items) {
    std::string out;
    for (const auto& [name, value] : items) out.append(name).append("=").append(value).push_back(kSoh);
    return out;
}

// Keeps order and repeats. Text after the last separator is dropped, as is an item without an
// equals sign; the split is at the first one, so a value may itself contain more.
FieldItems ParseFieldList(std::string_view body) {
    FieldItems items;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = body.find(kSoh, pos);
        if (end == std::string_view::npos) break;
        const std::string_view item = body.substr(pos, end - pos);
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos) items.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        pos = end + 1;
    }
    return items;
}

namespace {

// Calls `visit(name, value, group, occurrence)` for every field, with group -1 and
// occurrence 0 outside the groups.
template <typename Visit>
void WalkGroups(std::string_view body, Visit visit) {
    // Occurrences count from 1, separately for each group number. Two groups 2 with A=1 and A=5
    // are visited as (A, 1, 2, 1) and (A, 5, 2, 2). Groups are not nested: an end mark leads back
    // outside, whatever was open.
    std::map<int, int> occurrences;
    int group = -1;
    int occurrence = 0;
    for (const auto& [name, value] : ParseFieldList(body)) {
        if (name == "<SG") {
            group = std::atoi(value.c_str());
            occurrence = ++occurrences[group];
        } else if (name == "EG>") {
            group = -1;
            occurrence = 0;
        } else {
            visit(name, value, group, occurrence);
        }
    }
}

}  // namespace

std::string GroupValue(std::string_view body, std::string_view name, int group, int occurrence) {
    std::string found;
    // The first match wins. A flag is needed, since a first value that is empty could not be told
    // from none found.
    bool seen = false;
    WalkGroups(body, [&](const std::string& n, const std::string& v, int g, int k) {
        if (!seen && n == name && g == group && k == occurrence) {
            found = v;
            seen = true;
        }
    });
    return found;
}

int GroupOccurrences(std::string_view body, int group) {
    int count = 0;
    for (const auto& [name, value] : ParseFieldList(body)) {
        if (name == "<SG" && std::atoi(value.c_str()) == group) ++count;
    }
    return count;
}

std::string PlainValue(std::string_view body, std::string_view name) {
    std::string found;
    bool seen = false;
    WalkGroups(body, [&](const std::string& n, const std::string& v, int g, int) {
        // A negative group means outside the groups, so a field of the same name inside one does
        // not hide the plain one.
        if (!seen && n == name && g < 0) {
            found = v;
            seen = true;
        }
    });
    return found;
}

}  // namespace wire

// The pointer leads into the layout's own list, so it holds only while the layout stays in place
// and unchanged; null when the name is unknown.
const ClassicField* ClassicLayout::Find(std::string_view name) const {
    for (const ClassicField& f : fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// Starts from a blank body of the full length, so fields without a value stay blank.
std::string BuildClassic(const ClassicLayout& layout, const std::map<std::string, std::string>& values) {
    std::string body(static_cast<std::size_t>(layout.length), ' ');
    // The last four characters of the padded text: 70 gives 00070 and so 0070, 201 gives 000201
    // and so 0201.
    const std::string code = "000" + std::to_string(layout.code);
    body.replace(0, 4, code.substr(code.size() - 4));
    for (const auto& [name, value] : values) {
        const ClassicField* field = layout.Find(name);
        // An unknown name throws, so a misspelt field in a test shows at once instead of sending a
        // blank.
        if (field == nullptr) throw std::invalid_argument("no field " + name + " in " + std::to_string(layout.code));
        // Takes out as many characters as it puts in, so the body keeps its length: DEMO1 in a
        // field of 10 replaces five blanks and leaves five, and a longer value is cut to the
        // width.
        body.replace(static_cast<std::size_t>(field->offset),
                     std::min<std::size_t>(value.size(), static_cast<std::size_t>(field->width)), value, 0,
                     static_cast<std::size_t>(field->width));
    }
    return body;
}

// Gives the field at its full width, blanks included; positions past the end of a short body read
// as blanks.
std::string ReadClassic(const ClassicLayout& layout, std::string_view body, std::string_view name) {
    const ClassicField* field = layout.Find(name);
    if (field == nullptr) throw std::invalid_argument("no field " + std::string(name));
    std::string out(static_cast<std::size_t>(field->width), ' ');
    for (int k = 0; k < field->width; ++k) {
        const std::size_t at = static_cast<std::size_t>(field->offset + k);
        if (at < body.size()) out[static_cast<std::size_t>(k)] = body[at];
    }
    return out;
}

// Trimming matters for compressed frames, where the first code digit is a blank: " 070" still
// gives 70. Anything but digits gives -1, so such a frame matches no code.
int PeerFrame::Code() const {
    std::string text = dialect == PeerDialect::Classic ? Trimmed(std::string_view(body).substr(0, 4)) : Field("Msg");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(text);
}

std::string PeerFrame::Field(std::string_view name, int index) const {
    int seen = 0;
    for (const auto& [n, v] : wire::ParseFieldList(body)) {
        // The count moves only when the name matches, so index 0 is the first field of that name,
        // inside or outside a group.
        if (n == name && seen++ == index) return v;
    }
    return {};
}

TestPeer::TestPeer(PeerDialect dialect, std::string name, uint16_t port) : dialect_(dialect), name_(std::move(name)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("peer: socket failed");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        // Saved before close, which may change errno. The destructor does not run when the
        // constructor throws, so the socket has to be closed here.
        const int error = errno;
        ::close(listenFd_);
        throw std::runtime_error(name_ + " peer: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(error));
    }
    socklen_t size = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
    // With port 0 the system picks a free one, so the real number is read back.
    port_ = ntohs(address.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since the thread uses both descriptors at once.
    thread_ = std::thread([this] { Run(); });
}

TestPeer::~TestPeer() {
    {
        std::lock_guard guard(stateLock_);
        stop_ = true;
    }
    Wake();
    // The descriptors are closed only after the join, because the thread may be polling them until
    // then.
    if (thread_.joinable()) thread_.join();
    if (clientFd_ >= 0) ::close(clientFd_);
    ::close(listenFd_);
    ::close(wakeFd_);
}

void TestPeer::AddLayout(const ClassicLayout& layout) {
    AddLayout(layout, Direction::Request);
    AddLayout(layout, Direction::Reply);
}

void TestPeer::AddLayout(ClassicLayout layout, Direction direction) {
    const int code = layout.code;
    // A later layout for the same code and direction replaces the earlier one. No lock is taken
    // here or in Layout, so layouts belong in place before frames are handled.
    layouts_[{code, direction}] = std::move(layout);
}

const ClassicLayout* TestPeer::Layout(int code, Direction direction) const {
    const auto it = layouts_.find({code, direction});
    return it == layouts_.end() ? nullptr : &it->second;
}

// The index counts repeated names in a field list; a classic body has one place per field and
// ignores it. Classic values come back without their padding.
std::string TestPeer::Read(const PeerFrame& frame, std::string_view field, int index) const {
    if (frame.dialect == PeerDialect::FieldList) return frame.Field(field, index);
    const ClassicLayout* layout = Layout(frame.Code());
    if (layout == nullptr) throw std::invalid_argument("no layout for code " + std::to_string(frame.Code()));
    return Trimmed(ReadClassic(*layout, frame.body, field));
}

bool TestPeer::MatchesLayout(const PeerFrame& frame) const {
    const ClassicLayout* layout = frame.dialect == PeerDialect::Classic ? Layout(frame.Code()) : nullptr;
    return layout != nullptr && static_cast<int>(frame.body.size()) == layout->length;
}

bool TestPeer::SendClassic(int code, const std::map<std::string, std::string>& values, char letter) {
    const ClassicLayout* layout = Layout(code, Direction::Reply);
    if (layout == nullptr) throw std::invalid_argument("no reply layout for code " + std::to_string(code));
    const std::string body = BuildClassic(*layout, values);
    // A blank letter means uncompressed.
    return letter == ' ' ? SendBody(body) : SendCompressed(body, letter);
}

std::size_t TestPeer::OnFrame(Script script) {
    std::lock_guard guard(stateLock_);
    script_ = std::move(script);
    // Taken under the lock that also guards recording a frame and picking its script, so frames
    // from this index on go to the new script.
    return frames_.size();
}

void TestPeer::OnClose(std::function<void()> handler) {
    std::lock_guard guard(stateLock_);
    onClose_ = std::move(handler);
}

bool TestPeer::WaitForConnections(int count, int timeoutMs) {
    std::unique_lock lock(stateLock_);
    // Counts connections since the start, not open ones, so a client that has already left still
    // counts.
    return changed_.wait_until(lock, Deadline(timeoutMs), [&] { return connections_ >= count; });
}

bool TestPeer::WaitForFrames(std::size_t count, int timeoutMs) {
    std::unique_lock lock(stateLock_);
    return changed_.wait_until(lock, Deadline(timeoutMs), [&] { return frames_.size() >= count; });
}

bool TestPeer::WaitForDisconnect(int timeoutMs) {
    std::unique_lock lock(stateLock_);
    // Also true at once when no client is connected at the time of the call.
    return changed_.wait_until(lock, Deadline(timeoutMs), [&] { return !connected_; });
}

std::vector<PeerFrame> TestPeer::Frames() const {
    std::lock_guard guard(stateLock_);
    return frames_;
}

std::string TestPeer::Received() const {
    std::lock_guard guard(stateLock_);
    return received_;
}

int TestPeer::Connections() const {
    std::lock_guard guard(stateLock_);
    return connections_;
}

bool TestPeer::Connected() const {
    std::lock_guard guard(stateLock_);
    return connected_;
}

// Sends the bytes in pieces that end at the given cuts, to test reassembly: cuts 1 and 5 of ten
// bytes send 1, 4 and 5. The lock is held to the end, so frames from two threads do not mix and
// the socket is not closed under the send.
bool TestPeer::SendRaw(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    std::lock_guard guard(ioLock_);
    if (clientFd_ < 0) return false;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (std::size_t end : ends) {
        // A cut past the end or behind the last one is skipped.
        if (end > bytes.size() || end < from) continue;
        while (from < end) {
            // MSG_NOSIGNAL turns a send to a closed connection into an error instead of a SIGPIPE
            // that would end the test program.
            const ssize_t n = ::send(clientFd_, bytes.data() + from, end - from, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            from += static_cast<std::size_t>(n);
        }
    }
    return true;
}

bool TestPeer::SendBody(std::string_view body, const std::vector<std::size_t>& cuts) {
    return SendRaw(wire::Frame(body), cuts);
}

bool TestPeer::SendCompressed(std::string_view body, char letter) {
    return SendRaw(wire::Frame(wire::CompressBody(body, letter)));
}

bool TestPeer::SendFields(const FieldItems& items) { return SendBody(wire::FieldListBody(items)); }

void TestPeer::Drop() { RequestClose(CloseKind::Drop); }
void TestPeer::Reset() { RequestClose(CloseKind::Reset); }

// Leaves a request for the peer's thread. Another thread wakes it and waits up to ten seconds for
// the close; a script, which runs on that thread, would wait for itself and so returns at once.
void TestPeer::RequestClose(CloseKind kind) {
    std::unique_lock lock(stateLock_);
    if (!connected_) return;
    pendingClose_ = kind;
    if (std::this_thread::get_id() == peerThread_) return;  // done when the script returns
    // Read before the lock is given up, so a close that happens before the wait begins is still
    // noticed.
    const int closes = closes_;
    lock.unlock();
    Wake();
    lock.lock();
    changed_.wait_until(lock, Deadline(10000), [&] { return closes_ != closes; });
}

void TestPeer::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void TestPeer::Run() {
    {
        std::lock_guard guard(stateLock_);
        peerThread_ = std::this_thread::get_id();
    }
    while (true) {
        CloseKind close;
        bool haveClient;
        {
            std::lock_guard guard(stateLock_);
            if (stop_) return;
            // The request is taken and cleared in one step; one left from a client that is already
            // gone is dropped and does not hit the next.
            close = pendingClose_;
            pendingClose_ = CloseKind::None;
            haveClient = connected_;
        }
        if (close != CloseKind::None && haveClient) {
            CloseClient(close);
            haveClient = false;
        }
        // Watches the client or the listening socket, not both, so a second client waits in the
        // backlog until the first is closed. There is no timeout: stop and close requests are seen
        // only because Wake makes the first descriptor readable.
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {haveClient ? clientFd_ : listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) {
            // Reading sets the event counter back to 0; left alone, it would make each later poll
            // return at once.
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        // Hang-up and error bits count too, and the read below then finds the end of the
        // connection.
        if (fds[1].revents == 0) continue;
        if (haveClient) {
            ReadClient();
        } else {
            Accept();
        }
    }
}

void TestPeer::Accept() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        // The socket is in place before connected_ is set, so a test that has waited for the
        // connection can send at once.
        std::lock_guard io(ioLock_);
        clientFd_ = fd;
    }
    std::lock_guard guard(stateLock_);
    // Half a frame from an earlier client must not run into this one's bytes.
    pending_.clear();
    connected_ = true;
    ++connections_;
    changed_.notify_all();
}

// Reads one block, cuts off the frames it completes, then runs the script on them in order.
void TestPeer::ReadClient() {
    char block[8192];
    const ssize_t n = ::recv(clientFd_, block, sizeof block, 0);
    if (n <= 0) {
        if (n < 0 && errno == EINTR) return;
        CloseClient(CloseKind::Drop);
        return;
    }
    std::vector<PeerFrame> complete;
    {
        std::lock_guard guard(stateLock_);
        received_.append(block, static_cast<std::size_t>(n));
        pending_.append(block, static_cast<std::size_t>(n));
        std::size_t at = 0;
        while (pending_.size() - at >= 2) {
            const std::size_t length = (static_cast<uint8_t>(pending_[at]) << 8) | static_cast<uint8_t>(pending_[at + 1]);
            // The rest of the frame is still on its way; its bytes stay in pending_ for the next
            // read.
            if (pending_.size() - at - 2 < length) break;
            PeerFrame frame;
            frame.dialect = dialect_;
            frame.wire = pending_.substr(at + 2, length);
            at += 2 + length;
            const bool letter = !frame.wire.empty() && frame.wire[0] >= 'A' && frame.wire[0] <= 'Z';
            // A plain classic body begins with a digit, so a capital letter marks compression.
            // Field lists are left out, since their first name may begin with such a letter.
            if (dialect_ == PeerDialect::Classic && letter) {
                frame.compressed = true;
                frame.damaged = !wire::DecompressBody(frame.wire, frame.body);
            } else {
                frame.body = frame.wire;
            }
            complete.push_back(frame);
        }
        pending_.erase(0, at);
    }
    for (const PeerFrame& frame : complete) {
        Script script;
        {
            std::lock_guard guard(stateLock_);
            frames_.push_back(frame);
            changed_.notify_all();
            script = script_;
        }
        // Runs on a copy and without the lock, so the script may call Frames, send, close the
        // client or set another script.
        if (script) script(*this, frame);
        std::lock_guard guard(stateLock_);
        if (pendingClose_ != CloseKind::None) return;  // the rest of the block is not read
    }
}

void TestPeer::CloseClient(CloseKind kind) {
    int fd;
    {
        // Waits for a running SendRaw and takes the descriptor away, so later sends return false
        // rather than use a closed number.
        std::lock_guard io(ioLock_);
        fd = clientFd_;
        clientFd_ = -1;
    }
    if (fd >= 0) {
        if (kind == CloseKind::Reset) {
            const linger abort{1, 0};  // closing now sends a reset instead of a FIN
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else {
            ::shutdown(fd, SHUT_RDWR);
        }
        ::close(fd);
    }
    std::function<void()> onClose;
    {
        std::lock_guard guard(stateLock_);
        connected_ = false;
        ++closes_;
        pending_.clear();
        changed_.notify_all();
        onClose = onClose_;
    }
    // Called after the lock is released, so the handler may use the peer's own methods.
    if (onClose) onClose();
}

std::vector<PeerFrame> FramesWithCode(const TestPeer& peer, int code) {
    std::vector<PeerFrame> out;
    for (const PeerFrame& frame : peer.Frames()) {
        if (frame.Code() == code) out.push_back(frame);
    }
    return out;
}

OrderHostPeer::OrderHostPeer(PeerDialect dialect, uint16_t port) : TestPeer(dialect, "host", port) {
    // Each field is name, offset and width, with the code in the first four bytes. The length is
    // the whole body's: LastLogonID at 136 with 10 bytes ends at 146. Gaps between fields stay
    // blank.
    AddLayout({66, 146, {{"Timeout", 4, 6}, {"Time", 10, 23}, {"LastLogonID", 136, 10}}});
    AddLayout({67, 146, {{"LogonID", 136, 10}}});
    AddLayout({88, 145, {{"Version", 4, 8}, {"UserID", 12, 10}, {"Password", 22, 10}, {"LastLogonID", 32, 10},
                         {"NewPassword", 42, 10}, {"Timeout", 52, 6}, {"ApplicationID", 58, 20},
                         {"ApplicationVersion", 78, 10}, {"InterfaceVersion", 88, 10}, {"C", 118, 1},
                         {"LoggedOn", 119, 1}, {"Test", 120, 1}, {"NewUser", 121, 1}, {"Reset", 122, 1},
                         {"NoLogonFile", 123, 1}, {"Reports", 124, 1}, {"YYY", 125, 3},
                         {"EncryptionCode", 128, 1}, {"Internet", 129, 1}, {"RefDataTimestamp", 131, 14}}});
    AddLayout({69, 119, {{"Status", 4, 1}, {"TraderAccount", 5, 20}, {"Flags1", 25, 2}, {"Flags2", 27, 2},
                         {"Flags3", 29, 2}, {"StatusText", 35, 60}, {"RefDataTimestamp", 95, 14},
                         {"BandwidthPeriod", 109, 10}}});
    AddLayout({4, 90, {{"Reason", 4, 1}, {"Text", 30, 60}}});
    AddLayout({89, 65, {{"UserName", 4, 11}, {"Date", 15, 8}, {"Zeros", 23, 6}, {"PeakA", 29, 9},
                        {"PeakB", 38, 9}, {"AverageA", 47, 9}, {"AverageB", 56, 9}}});
    AddLayout({3, 516, {{"Sequence", 4, 10}, {"Alert", 14, 1}, {"Content", 15, 500}, {"Spare", 515, 1}}});
    AddLayout({94, 154, {{"Exchange", 4, 10}, {"Commodity", 14, 10}, {"StrategyDate", 24, 50}, {"Leg", 74, 4},
                         {"Expiry", 78, 8}, {"LastTrade", 86, 8}, {"Margin", 94, 10}, {"X1", 104, 10},
                         {"X2", 114, 10}, {"X3", 124, 10}, {"X4", 134, 10}, {"X5", 144, 10}}});
    for (const ClassicLayout& layout : ReferenceLayouts()) AddLayout(layout);
    // Codes such as 70 and 72 have one form as a request and another as an order state, so these
    // are added by direction.
    for (const ClassicLayout& layout : OrderRequestLayouts()) AddLayout(layout, Direction::Request);
    for (const ClassicLayout& layout : OrderReplyLayouts()) AddLayout(layout, Direction::Reply);
}

PriceServerPeer::PriceServerPeer(uint16_t port) : TestPeer(PeerDialect::Classic, "price", port) {
    AddLayout({66, 146, {{"Interval", 4, 6}, {"Time", 10, 23}, {"LastLogonID", 136, 10}}});
    AddLayout({67, 146, {{"LogonID", 136, 10}}});
    AddLayout({201, 127, {{"Two", 4, 4}, {"Eight", 8, 4}, {"Feed", 12, 8}, {"Environment", 20, 6},
                          {"Interval", 26, 6}, {"Depth", 32, 1}, {"Y", 33, 1}, {"N", 34, 1}, {"Mode", 35, 1},
                          {"UserName", 42, 10}, {"Build", 52, 25}, {"Token", 77, 50}}});
    // Prices, snapshot and market depth: a contract, or a whole commodity with a blank date.
    for (const int code : {202, 203, 204, 210, 211}) {
        AddLayout({code, 74, {{"Exchange", 4, 10}, {"Commodity", 14, 10}, {"ContractDate", 24, 50}}});
    }
    for (const int code : {206, 207}) AddLayout({code, 14, {{"Exchange", 4, 10}}});
}

TestClient::~TestClient() { Close(); }

bool TestClient::Connect(uint16_t port) {
    // Ends an earlier connection first, so the object can be used again.
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool TestClient::Send(std::string_view bytes) {
    std::size_t from = 0;
    while (from < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + from, bytes.size() - from, MSG_NOSIGNAL);
        if (n <= 0) return false;
        from += static_cast<std::size_t>(n);
    }
    return true;
}

// True once count bytes are in. On timeout or a closed connection it returns false, and out keeps
// what had arrived.
bool TestClient::ReadExactly(std::size_t count, std::string& out, int timeoutMs) {
    out.clear();
    const auto deadline = Deadline(timeoutMs);
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{fd_, POLLIN, 0};
        // Nothing yet, or an interrupted poll: the loop works out the time left and tries again.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char block[4096];
        // Asks for no more than is missing, so bytes of the next frame stay for the next call.
        const ssize_t n = ::recv(fd_, block, std::min(sizeof block, count - out.size()), 0);
        if (n <= 0) return false;
        out.append(block, static_cast<std::size_t>(n));
    }
    return true;
}

// Throws away arriving data until the connection ends: 0 for an orderly close, the errno for a
// broken one (ECONNRESET after a reset), -1 on timeout. This lets a test tell Drop from Reset.
int TestClient::WaitForClose(int timeoutMs) {
    const auto deadline = Deadline(timeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd fd{fd_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char block[4096];
        const ssize_t n = ::recv(fd_, block, sizeof block, 0);
        if (n == 0) return 0;
        if (n < 0) return errno;
    }
}

void TestClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the socket as gone, so a second Close, such as the destructor's, does nothing.
    fd_ = -1;
}

}  // namespace ruvo::test
