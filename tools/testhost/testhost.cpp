// The bundled test host and price server: an order host (classic or Quellor) and a
// price server on ephemeral 127.0.0.1 ports, printed on standard output as
// "host <port> price <port>". It accepts a logon for the configured user, answers
// handshakes, serves the reference-data set and ends the download. The price server
// streams prices for every contract of the set that is subscribed, a few updates at
// once and one more of each for every line "tick" on standard input; it stops when
// its standard input closes.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "support/peer.h"
#include "support/price_fixture.h"
#include "support/refdata_fixture.h"

namespace {

using ruvo::test::FieldItems;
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
};

constexpr const char* kLogonID = "1";

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void SendDownload(TestPeer& host, PeerDialect dialect) {
    for (const std::string& body : ruvo::test::ReferenceDownload(ruvo::test::LoadReferenceFixture(), dialect)) {
        host.SendBody(body);
    }
}

void ClassicHost(TestPeer& host, const PeerFrame& frame, const Options& options) {
    switch (frame.Code()) {
        case 66:
            host.SendClassic(67, {{"LogonID", kLogonID}});
            break;
        case 88: {
            const bool accepted = Trim(host.Read(frame, "UserID")) == options.user &&
                                  Trim(host.Read(frame, "Password")) == options.password;
            host.SendClassic(69, {{"Status", accepted ? "1" : "3"},
                                  {"TraderAccount", "DEMOACC"},
                                  {"Flags1", "04"},
                                  {"Flags2", "40"},
                                  {"Flags3", "00"},
                                  {"StatusText", accepted ? "Logon accepted" : "Unknown user or wrong password"},
                                  {"RefDataTimestamp", "20261226000000"},
                                  {"BandwidthPeriod", "300"}});
            if (!accepted) break;
            SendDownload(host, PeerDialect::Classic);
            std::string end = "0040" + std::string(kLogonID);
            end.resize(14, ' ');
            host.SendBody(end);
            break;
        }
        default:
            break;
    }
}

void QuellorHost(TestPeer& host, const PeerFrame& frame, const Options& options) {
    switch (frame.Code()) {
        case 3361:
            host.SendFields({{"Msg", "3624"}, {"EnT", options.key}});
            break;
        case 3341:
            host.SendFields({{"Msg", "3622"}, {"OID", "1001"}, {"OID", "1002"}, {"OID", "1003"}, {"OID", "1004"},
                             {"OID", "1005"}, {"OID", "1006"}, {"OID", "1007"}, {"OID", "1008"}, {"Sts", "0"}});
            break;
        case 3362: {
            // The password arrives encrypted by the TLS library, which this host cannot
            // undo: the user name decides.
            if (frame.Field("Usr") != options.user) {
                host.SendFields({{"Msg", "3626"}, {"Sts", "3"}, {"Txt", "Unknown user"}});
                break;
            }
            host.SendFields({{"Msg", "3625"}, {"Txt", "Logon accepted"}, {"TA", "DEMOACC"}, {"Usr", options.user},
                             {"TrD", "20261226"}, {"Flg", "044000000"}, {"Frq", "300"}});
            SendDownload(host, PeerDialect::FieldList);
            host.SendFields({{"Msg", "3620"}});
            break;
        }
        default:
            break;
    }
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--user" && hasValue) {
            options.user = argv[++i];
        } else if (arg == "--password" && hasValue) {
            options.password = argv[++i];
        } else if (arg == "--key" && hasValue) {
            options.key = argv[++i];
        } else if (arg == "--dialect" && hasValue) {
            const std::string dialect = argv[++i];
            if (dialect != "classic" && dialect != "quellor") return false;
            options.dialect = dialect == "classic" ? PeerDialect::Classic : PeerDialect::FieldList;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--user U] [--password P] [--key K] [--dialect classic|quellor]\n", argv[0]);
        return 2;
    }
    // The feed outlives the price server's thread, which runs its script.
    ruvo::test::PriceFeed feed;
    OrderHostPeer host(options.dialect);
    PriceServerPeer price;
    host.OnFrame([&options](TestPeer& peer, const PeerFrame& frame) {
        if (options.dialect == PeerDialect::Classic) {
            ClassicHost(peer, frame, options);
        } else {
            QuellorHost(peer, frame, options);
        }
    });
    feed.Serve(price);
    std::printf("host %u price %u\n", static_cast<unsigned>(host.Port()), static_cast<unsigned>(price.Port()));
    std::fflush(stdout);
    // Runs until whoever started it closes our standard input.
    std::string line;
    while (std::getline(std::cin, line)) {
        if (Trim(line) == "tick") feed.PushAll(price);
    }
    return 0;
}
