// The bundled test host and price server: an order host (classic or Quellor) and a
// price server on 127.0.0.1, ephemeral ports unless told, printed on standard output
// as "host <port> price <port>". It accepts a logon for the configured user and
// password (a Quellor host decrypts the passwords with the key it hands out), answers
// handshakes, serves the reference-data set and its order book and ends the download;
// each logon, refusal and logoff is one line on standard error. The price server
// streams prices for every contract of the set that is subscribed, a few updates at
// once and one more of each for every line "tick" on standard input. Its order desk
// hands out fresh order ids, checks each order request, answers a Quellor new order as
// sent, then working (rejected above its lot limit), and answers a status query with
// the order's current state; a request it finds wrong is one line on standard error.
// It fills orders on a "fill" line (and with --fill-orders every Quellor order it
// answers working, at once) and with --fills serves the fills of its fixture in the
// download.
// A Quellor host answers the report request with the order details of its trade report.
// With --tls DIR the order host is served over TLS under a certificate of a CA made
// for this run, whose certificate it writes to DIR/testhost-ca.pem. It stops on
// SIGTERM or SIGINT, after --for SECONDS, or else when its standard input closes (the
// demo's way).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/fill_book.h"
#include "support/order_book.h"
#include "support/order_desk.h"
#include "support/password_cipher.h"
#include "support/peer.h"
#include "support/price_fixture.h"
#include "support/refdata_fixture.h"
#include "support/report_desk.h"
#include "support/tls_certificates.h"
#include "support/tls_peer.h"

namespace {

using ruvo::test::OrderDesk;
using ruvo::test::OrderHostPeer;
using ruvo::test::PeerDialect;
using ruvo::test::PeerFrame;
using ruvo::test::PriceServerPeer;
using ruvo::test::TestPeer;

struct Options {
    std::string user = "DEMO";
    std::string password = "demo1";
    std::string key = "K3Y";
    PeerDialect dialect = PeerDialect::Classic;
    uint16_t hostPort = 0;
    uint16_t pricePort = 0;
    long long seconds = 0;  // 0: until standard input closes
    std::string tlsFolder;  // set: the order host over TLS, its CA's certificate written here
    bool fillOrders = false;
    bool fills = false;  // the fixture's fills in the download
    bool help = false;
};

constexpr const char* kLogonID = "1";

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// What the user sees of one client connection to the order host. Touched only on the
// host peer's thread, which runs both the frame script and the close handler.
struct Session {
    int number = 0;
    std::string user;
    bool loggedOn = false;

    void Say(const std::string& what) const {
        std::fprintf(stderr, "session %d: %s\n", number, what.c_str());
    }
    void LoggedOn(const std::string& name) {
        user = name;
        loggedOn = true;
        Say(user + " logged on");
    }
    void LoggedOff(const std::string& reason) {
        if (!loggedOn) return;
        loggedOn = false;
        Say(user + " logged off" + (reason.empty() ? "" : " (" + reason + ")"));
    }
    void Closed() {
        if (loggedOn) Say(user + " left without logging off");
        loggedOn = false;
    }
};

void SendDownload(TestPeer& host, PeerDialect dialect, const Options& options) {
    for (const std::string& body : ruvo::test::ReferenceDownload(ruvo::test::LoadReferenceFixture(), dialect)) {
        host.SendBody(body);
    }
    for (const std::string& body : ruvo::test::OrderDownload(ruvo::test::LoadOrderFixture(), dialect)) {
        host.SendBody(body);
    }
    if (!options.fills) return;
    for (const std::string& body : ruvo::test::FillDownload(ruvo::test::LoadFillFixture(), dialect)) {
        host.SendBody(body);
    }
}

void ClassicHost(TestPeer& host, const PeerFrame& frame, const Options& options, Session& session) {
    switch (frame.Code()) {
        case 66:
            host.SendClassic(67, {{"LogonID", kLogonID}});
            break;
        case 88: {
            const std::string user = Trim(host.Read(frame, "UserID"));
            const bool accepted = user == options.user && Trim(host.Read(frame, "Password")) == options.password;
            host.SendClassic(69, {{"Status", accepted ? "1" : "3"},
                                  {"TraderAccount", "DEMOACC"},
                                  {"Flags1", "04"},
                                  {"Flags2", "40"},
                                  {"Flags3", "00"},
                                  {"StatusText", accepted ? "Logon accepted" : "Unknown user or wrong password"},
                                  {"RefDataTimestamp", "20261226000000"},
                                  {"BandwidthPeriod", "300"}});
            if (!accepted) {
                session.Say("logon of " + user + " refused: unknown user or wrong password");
                break;
            }
            session.LoggedOn(user);
            SendDownload(host, PeerDialect::Classic, options);
            std::string end = "0040" + std::string(kLogonID);
            end.resize(14, ' ');
            host.SendBody(end);
            break;
        }
        case 4:
            session.LoggedOff(host.Read(frame, "Text"));
            break;
        default:
            break;
    }
}

void QuellorHost(TestPeer& host, const PeerFrame& frame, const Options& options, Session& session) {
    switch (frame.Code()) {
        case 3361:
            host.SendFields({{"Msg", "3624"}, {"EnT", options.key}});
            break;
        case 3362: {
            // The passwords arrive encrypted under the key this host handed out.
            const std::string user = frame.Field("Usr");
            const std::string newPassword = frame.Field("NPw");
            std::string password, ignored;
            const bool known = user == options.user &&
                               ruvo::test::DecryptPassword(options.key, frame.Field("Pwd"), password) &&
                               password == options.password;
            std::string refusal;
            if (!known) {
                refusal = "Unknown user or wrong password";
            } else if (!newPassword.empty() && !ruvo::test::DecryptPassword(options.key, newPassword, ignored)) {
                refusal = "New password unreadable";
            }
            if (!refusal.empty()) {
                host.SendFields({{"Msg", "3626"}, {"Sts", "3"}, {"Txt", refusal}});
                refusal[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(refusal[0])));
                session.Say("logon of " + user + " refused: " + refusal);
                break;
            }
            host.SendFields({{"Msg", "3625"}, {"Txt", "Logon accepted"}, {"TA", "DEMOACC"}, {"Usr", options.user},
                             {"TrD", "20261226"}, {"Flg", "044000000"}, {"Frq", "300"}});
            session.LoggedOn(user);
            SendDownload(host, PeerDialect::FieldList, options);
            host.SendFields({{"Msg", "3620"}});
            break;
        }
        case 3342:
            ruvo::test::SendTradeReport(host, ruvo::test::TradeReportDetails());
            break;
        case 3363:
            session.LoggedOff("");
            break;
        default:
            break;
    }
}

void Usage(std::FILE* out, const char* self) {
    std::fprintf(out,
                 "usage: %s [--user NAME] [--password TEXT] [--key TEXT] [--dialect classic|quellor]\n"
                 "       [--host-port PORT] [--price-port PORT] [--for SECONDS] [--tls DIR] [--fill-orders]\n"
                 "       [--fills] [--help]\n",
                 self);
}

void Help(const char* self) {
    const Options defaults;
    Usage(stdout, self);
    std::printf(
        "\n"
        "A test order host and price server on 127.0.0.1 for programs that use libRUVOAPI.so.\n"
        "It prints \"host <port> price <port>\" on standard output, then one line per logon,\n"
        "refusal and logoff on standard error.\n"
        "\n"
        "  --user NAME        the user it accepts (default %s)\n"
        "  --password TEXT    that user's password, which a Quellor host decrypts with the\n"
        "                     key (default %s)\n"
        "  --key TEXT         the encryption key a Quellor host hands out (default %s)\n"
        "  --dialect D        classic or quellor, the order host's dialect (default classic)\n"
        "  --host-port PORT   the order host's port (default 0: any free port)\n"
        "  --price-port PORT  the price server's port (default 0: any free port)\n"
        "  --for SECONDS      stop after so many seconds; standard input then only brings\n"
        "                     commands (default: stop when standard input closes)\n"
        "  --tls DIR          serve the order host over TLS (the price server stays plain)\n"
        "                     under a certificate for 127.0.0.1 and localhost from a CA made\n"
        "                     for this run, whose certificate goes to DIR/testhost-ca.pem\n"
        "  --fill-orders      a Quellor host fills every order it answers working, at once,\n"
        "                     at its price (a market order at the last trade sent)\n"
        "  --fills            serve the fills of its fixture in the download\n"
        "  --help             this text\n"
        "\n"
        "It stops on SIGTERM or SIGINT too. Commands on standard input, one a line:\n"
        "  tick               one more price update of every subscribed contract\n"
        "  fill ID LOTS [PRICE]\n"
        "                     a Quellor host fills LOTS of the order ID it answered working,\n"
        "                     at PRICE or the order's price\n"
        "  fill ACCOUNT|EXCHANGE|COMMODITY|DATE|B or S|LOTS|PRICE\n"
        "                     a classic host reports an order of its own, working, then\n"
        "                     filled, and its fill\n",
        defaults.user.c_str(), defaults.password.c_str(), defaults.key.c_str());
}

// A whole decimal number within [low, high].
bool ReadNumber(const std::string& text, long long low, long long high, long long& out) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, out);
    return !text.empty() && error == std::errc() && at == end && out >= low && out <= high;
}

// Empty when the options are good; else what is wrong with them.
std::string ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "--fill-orders" || arg == "--fills") {
            (arg == "--help" ? options.help : arg == "--fills" ? options.fills : options.fillOrders) = true;
            continue;
        }
        if (arg != "--user" && arg != "--password" && arg != "--key" && arg != "--dialect" && arg != "--host-port" &&
            arg != "--price-port" && arg != "--for" && arg != "--tls") {
            return "unknown option " + arg;
        }
        if (i + 1 == argc) return arg + " needs a value";
        const std::string value = argv[++i];
        long long number = 0;
        if (arg == "--user") {
            options.user = value;
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--key") {
            options.key = value;
        } else if (arg == "--dialect") {
            if (value != "classic" && value != "quellor") return "--dialect is classic or quellor, not " + value;
            options.dialect = value == "classic" ? PeerDialect::Classic : PeerDialect::FieldList;
        } else if (arg == "--tls") {
            std::error_code error;
            if (!std::filesystem::is_directory(value, error)) return "--tls takes an existing folder, not " + value;
            options.tlsFolder = value;
        } else if (arg == "--for") {
            if (!ReadNumber(value, 1, 1'000'000'000, number)) return "--for takes whole seconds from 1, not " + value;
            options.seconds = number;
        } else {
            if (!ReadNumber(value, 0, 65535, number)) return arg + " takes a port from 0 to 65535, not " + value;
            (arg == "--host-port" ? options.hostPort : options.pricePort) = static_cast<uint16_t>(number);
        }
    }
    return {};
}

// The TLS server in front of the order host: a CA and its server certificate made now,
// the CA's certificate written for the client, the server's files only as long as the
// server takes to read them.
std::unique_ptr<ruvo::test::TlsPeer> ServeOverTls(const Options& options, uint16_t plainPort) {
    const ruvo::test::TestAuthority authority("Ruvo Test Host CA");
    const ruvo::test::CertifiedKey server = authority.IssueServer({"127.0.0.1", "localhost"});
    std::string folder = options.tlsFolder;
    if (folder.back() != '/') folder += '/';
    ruvo::test::WritePemFile(folder + "testhost-ca.pem", authority.CertificatePem());
    std::string scratch = (std::filesystem::temp_directory_path() / "ruvo-testhost-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove{scratch};
    ruvo::test::TlsPeerOptions tls;
    tls.certificateFile = scratch + "/server-cert.pem";
    tls.keyFile = scratch + "/server-key.pem";
    ruvo::test::WritePemFile(tls.certificateFile, server.certificate);
    ruvo::test::WritePemFile(tls.keyFile, server.key);
    tls.mode = ruvo::test::TlsPeerMode::Relay;
    tls.relayPort = plainPort;
    tls.port = options.hostPort;
    return std::make_unique<ruvo::test::TlsPeer>(tls);
}

// SIGTERM and SIGINT as a descriptor to poll. Blocked before any thread starts, so
// that every thread inherits the mask and none of them takes the signal itself.
int StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // A shell starts background jobs with SIGINT ignored; asked to stop, we still stop.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return -1;
    return signalfd(-1, &stops, SFD_CLOEXEC);
}

// Reads commands from standard input until a stop signal, the end of --for, or (without
// --for) the end of standard input.
void Serve(const Options& options, int signals, ruvo::test::PriceFeed& feed, TestPeer& price, OrderDesk& desk,
           TestPeer& host) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    int input = STDIN_FILENO;
    std::string pending;
    for (;;) {
        int timeoutMs = -1;
        if (options.seconds > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            timeoutMs = static_cast<int>(std::min<long long>(left.count(), 60'000));
        }
        pollfd fds[2] = {{signals, POLLIN, 0}, {input, POLLIN, 0}};
        if (::poll(fds, input >= 0 ? 2 : 1, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (input < 0 || fds[1].revents == 0) continue;
        char block[512];
        const ssize_t n = ::read(input, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (options.seconds == 0) return;
            input = -1;  // no more commands; the time decides
            continue;
        }
        pending.append(block, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            line = Trim(line);
            if (line == "tick") {
                feed.PushAll(price);
            } else if (line.rfind("fill ", 0) == 0) {
                const std::string wrong = desk.Fill(host, Trim(line.substr(5)), options.user);
                if (!wrong.empty()) std::fprintf(stderr, "%s: %s\n", line.c_str(), wrong.c_str());
            } else if (!line.empty()) {
                std::fprintf(stderr, "unknown command \"%s\"; the commands are tick and fill\n", line.c_str());
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const std::string wrong = ParseOptions(argc, argv, options);
    if (!wrong.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], wrong.c_str());
        Usage(stderr, argv[0]);
        return 2;
    }
    if (options.help) {
        Help(argv[0]);
        return 0;
    }
    const int signals = StopSignals();
    if (signals < 0) {
        std::fprintf(stderr, "%s: cannot watch for stop signals: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    try {
        // The feed, the session and the desk outlive the peers' threads, which run
        // their scripts.
        ruvo::test::PriceFeed feed;
        Session session;
        OrderDesk desk(1001, [&session](const std::string& problem) { session.Say(problem); });
        desk.LoadBook(ruvo::test::LoadOrderFixture());
        desk.SetFillOrders(options.fillOrders);
        desk.SetLastTrade([&feed](const std::string& exchange, const std::string& commodity, const std::string& date) {
            return feed.LastTrade({exchange, commodity, date});
        });
        OrderHostPeer host(options.dialect, options.tlsFolder.empty() ? options.hostPort : uint16_t{0});
        PriceServerPeer price(options.pricePort);
        host.OnFrame([&options, &session, &desk](TestPeer& peer, const PeerFrame& frame) {
            session.number = peer.Connections();
            if (desk.Handle(peer, frame)) return;
            if (options.dialect == PeerDialect::Classic) {
                ClassicHost(peer, frame, options, session);
            } else {
                QuellorHost(peer, frame, options, session);
            }
        });
        host.OnClose([&session] { session.Closed(); });
        // Over TLS the order host listens on a port of its own; the TLS server relays.
        const std::unique_ptr<ruvo::test::TlsPeer> tls =
            options.tlsFolder.empty() ? nullptr : ServeOverTls(options, host.Port());
        feed.Serve(price);
        const uint16_t hostPort = tls ? tls->Port() : host.Port();
        std::printf("host %u price %u\n", static_cast<unsigned>(hostPort), static_cast<unsigned>(price.Port()));
        std::fflush(stdout);
        Serve(options, signals, feed, price, desk, host);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
