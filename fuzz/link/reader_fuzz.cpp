// Fuzz input: byte 0 picks the reader (the command connection's reply reader, the stream reader,
// the download reader, the one after MSG_CONNECT, the one after a download request); the rest is
// what the device sends, as pieces each preceded by its length in two little-endian bytes. A
// writer thread sends each piece once the reader has taken everything before it, so the reader
// sees the stream cut exactly there, then closes its end. The reader runs the receive procedure
// until the connection is closed; every message it hands on must lie inside its buffer, carry an
// accepted type and the length its header declares.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "link/connection.h"

namespace {

struct ReaderKind {
    MessageReader reader;
    std::vector<uint32_t> accepted;
};

ReaderKind& PickReader(uint8_t selector) {
    // Made once: the stream reader's buffer alone is 6 MB.
    static ReaderKind kinds[] = {
        {MakeCommandReplyReader(), FactsOf(Channel::Command).acceptedTypes},
        {MakeStreamReader(), FactsOf(Channel::Stream).acceptedTypes},
        {MakeDownloadReader(), FactsOf(Channel::Download).acceptedTypes},
        {MakeConnectReplyReader(), {MSG_CONNECT_REPLY}},
        {MakeDownloadReplyReader(), {MSG_DOWNLOAD_REPLY}},
    };
    return kinds[selector % std::size(kinds)];
}

// Whether the peer has read everything sent so far (or its end is gone).
bool Drained(int peer) {
    int pending = 0;
    return ioctl(peer, FIONREAD, &pending) != 0 || pending == 0;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    ReaderKind& kind = PickReader(input.Byte());
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    const int readerEnd = ends[0], deviceEnd = ends[1];
    SharedSocket sock{readerEnd};

    std::thread device([&] {
        while (!input.Empty()) {
            const std::span<const uint8_t> piece = input.Piece();
            while (!Drained(readerEnd) && IsConnected(sock.load())) std::this_thread::yield();
            if (!IsConnected(sock.load())) break;
            if (!piece.empty() && !SendAll(deviceEnd, piece)) break;
        }
        shutdown(deviceEnd, SHUT_WR);
    });

    while (true) {
        const ReceivedMessage message = kind.reader.Receive(sock);
        if (message.status == ReceiveStatus::Closed ||
            message.status == ReceiveStatus::NoConnection)
            break;
        if (message.status != ReceiveStatus::Message) continue;
        const uint8_t* begin = kind.reader.Buffer();
        Check(message.body.data() >= begin + kHeaderSize);
        Check(message.body.data() + message.body.size() <= begin + kind.reader.BufferSize());
        Check(message.header.length == static_cast<int32_t>(kHeaderSize + message.body.size()));
        Check(std::find(kind.accepted.begin(), kind.accepted.end(), message.header.type) !=
              kind.accepted.end());
        volatile uint8_t sum = 0;  // every byte handed on is readable
        for (uint8_t byte : message.body) sum = sum + byte;
    }
    device.join();
    CloseConnection(sock);
    close(deviceEnd);
    return 0;
}
