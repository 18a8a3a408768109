// Test peers: an order host and a price server on 127.0.0.1, each a real TCP server
// on an ephemeral port with its own thread. They frame and deframe, decompress what
// the library sends and compress what they send back, and build and read message
// bodies from their own tables of offsets and field names, never through the
// library's message classes, so a layout mistake cannot hide on both sides.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ruvo::test {

enum class PeerDialect { Classic, FieldList };

using FieldItems = std::vector<std::pair<std::string, std::string>>;

// The peers' own codec.
namespace wire {
// Two length bytes, high first, then the body.
std::string Frame(std::string_view body);
// A classic body compressed under `letter`: literals through the letter's table and
// copy items from the presets and from earlier bytes of the body (positions 3 and up).
std::string CompressBody(std::string_view body, char letter);
// Decodes a body that starts with a letter; false for a damaged one.
bool DecompressBody(std::string_view body, std::string& out);
// "Name=Value" and SOH per item, in order.
std::string FieldListBody(const FieldItems& items);
FieldItems ParseFieldList(std::string_view body);
// Repeating groups, each occurrence between "<SG=g" and "EG>=g": the value of a field
// in occurrence `occurrence` (1-based) of group `group`, empty where that occurrence
// lacks it; the number of occurrences of a group; a field's first value outside
// every group.
std::string GroupValue(std::string_view body, std::string_view name, int group, int occurrence);
int GroupOccurrences(std::string_view body, int group);
std::string PlainValue(std::string_view body, std::string_view name);
}  // namespace wire

// A classic body layout: fields by name, offset and width; the code stands at 0.
struct ClassicField {
    std::string name;
    int offset;
    int width;
};
struct ClassicLayout {
    int code = 0;
    int length = 0;
    std::vector<ClassicField> fields;
    const ClassicField* Find(std::string_view name) const;
};
// Fields left-aligned and blank-padded, the rest blank; unknown names throw.
std::string BuildClassic(const ClassicLayout& layout, const std::map<std::string, std::string>& values);
// The field's bytes as they stand (blanks included); bytes past a short body read as blanks.
std::string ReadClassic(const ClassicLayout& layout, std::string_view body, std::string_view field);

// Which way a classic body goes: a request from the library to the peer, or the peer's
// reply. Most codes have one layout both ways; an order code has two (the request
// names the order, the reply is the order's whole state).
enum class Direction { Request, Reply };

struct PeerFrame {
    std::string wire;      // the body as it arrived
    std::string body;      // the body decoded (decompressed when it came compressed)
    bool compressed = false;
    bool damaged = false;  // compressed but not decodable
    PeerDialect dialect = PeerDialect::Classic;

    // Classic: the trimmed first four characters; field list: "Msg". -1 when none.
    int Code() const;
    // Field-list value `index` of a name (exact case), empty when absent.
    std::string Field(std::string_view name, int index = 0) const;
};

class TestPeer {
public:
    using Script = std::function<void(TestPeer& peer, const PeerFrame& frame)>;

    // Listens on `port`, 0 for an ephemeral one; throws when it cannot.
    TestPeer(PeerDialect dialect, std::string name, uint16_t port = 0);
    virtual ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    uint16_t Port() const { return port_; }
    PeerDialect Dialect() const { return dialect_; }
    const std::string& Name() const { return name_; }

    // Runs on the peer's thread for every frame received, after it is recorded; it
    // may send, drop or reset. Answers how many frames were recorded before it took
    // over: those went to the script before it.
    std::size_t OnFrame(Script script);
    // Runs on the peer's thread after a connection has ended, whichever side ended it.
    void OnClose(std::function<void()> handler);

    // Waits (10 s unless told) until so many connections were accepted, so many
    // frames received, or the current connection is gone.
    bool WaitForConnections(int count, int timeoutMs = 10000);
    bool WaitForFrames(std::size_t count, int timeoutMs = 10000);
    bool WaitForDisconnect(int timeoutMs = 10000);

    std::vector<PeerFrame> Frames() const;
    // Every byte received, over all connections.
    std::string Received() const;
    int Connections() const;
    bool Connected() const;

    // Sending, from any thread or a script; false when no client is connected. The
    // bytes are written in pieces cut at the given offsets, one write per piece.
    bool SendRaw(std::string_view bytes, const std::vector<std::size_t>& cuts = {});
    bool SendBody(std::string_view body, const std::vector<std::size_t>& cuts = {});
    bool SendCompressed(std::string_view body, char letter);
    bool SendFields(const FieldItems& items);

    // Ends the current connection: Drop with an orderly close, Reset with a reset.
    // Outside a script they return once the connection is closed.
    void Drop();
    void Reset();

    // The peer's tables: what it receives (requests) and what it sends (replies).
    const ClassicLayout* Layout(int code, Direction direction = Direction::Request) const;
    // A field of a received frame by the peer's tables: classic by the request layout
    // (trimmed), field list by name.
    std::string Read(const PeerFrame& frame, std::string_view field, int index = 0) const;
    // A received classic frame whose code has a request layout of its length.
    bool MatchesLayout(const PeerFrame& frame) const;
    // A reply by its layout.
    bool SendClassic(int code, const std::map<std::string, std::string>& values, char letter = ' ');

protected:
    // The same layout both ways.
    void AddLayout(const ClassicLayout& layout);
    void AddLayout(ClassicLayout layout, Direction direction);

private:
    enum class CloseKind { None, Drop, Reset };
    void Run();
    void Accept();
    void ReadClient();
    void CloseClient(CloseKind kind);
    void RequestClose(CloseKind kind);
    void Wake();

    const PeerDialect dialect_;
    const std::string name_;
    std::map<std::pair<int, Direction>, ClassicLayout> layouts_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex ioLock_;  // the client socket
    int clientFd_ = -1;

    mutable std::mutex stateLock_;
    std::condition_variable changed_;
    bool stop_ = false;
    CloseKind pendingClose_ = CloseKind::None;
    int connections_ = 0;
    int closes_ = 0;
    bool connected_ = false;
    std::vector<PeerFrame> frames_;
    std::string received_;
    Script script_;
    std::function<void()> onClose_;
    std::string pending_;  // bytes of a frame not complete yet
    std::thread::id peerThread_;
};

// The frames received so far whose code is `code`, in arrival order.
std::vector<PeerFrame> FramesWithCode(const TestPeer& peer, int code);

// The order host: classic or field list, as the library's host link is set.
class OrderHostPeer : public TestPeer {
public:
    explicit OrderHostPeer(PeerDialect dialect = PeerDialect::Classic, uint16_t port = 0);
};

// The price server: always classic.
class PriceServerPeer : public TestPeer {
public:
    explicit PriceServerPeer(uint16_t port = 0);
};

// A blocking TCP client for tests that play the library's side by hand.
class TestClient {
public:
    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    bool Connect(uint16_t port);
    bool Send(std::string_view bytes);
    // Reads exactly `count` bytes within the time-out.
    bool ReadExactly(std::size_t count, std::string& out, int timeoutMs = 10000);
    // Waits for the peer's close: 0 for an orderly close, the error number of a reset,
    // -1 when neither came in time.
    int WaitForClose(int timeoutMs = 10000);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace ruvo::test
