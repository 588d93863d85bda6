// Websocket frames as a raw client writes them, after a real upgrade on the
// web port: a client frame must be masked, and one that is not ends the
// connection before it is dealt.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <string>

#include "tests/support/processes/web_fixture.h"

namespace {

constexpr char kCheckToken[] = R"({"cmdid":10007,"ret":0,"token":"","msg":{}})";
constexpr char kUpgrade[] =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: ws\r\n\r\n";

// One text frame (payloads under 126 bytes), masked or not.
std::string TextFrame(const std::string& text, bool masked) {
  std::string frame = {'\x81', static_cast<char>((masked ? 0x80 : 0) | text.size())};
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) frame.append(key, 4);
  for (size_t i = 0; i < text.size(); ++i) frame += masked ? static_cast<char>(text[i] ^ key[i % 4]) : text[i];
  return frame;
}

// A websocket client that writes its own bytes, in plain TCP or over TLS.
class RawWsClient {
 public:
  RawWsClient(int port, bool tls) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval wait{30, 0};  // only so that a broken server cannot hang the test
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    if (connected_ && tls) {
      // The server's certificate is the test authority's; it is not checked here.
      ctx_ = SSL_CTX_new(TLS_client_method());
      ssl_ = SSL_new(ctx_);
      SSL_set_fd(ssl_, fd_);
      connected_ = SSL_connect(ssl_) == 1;
    }
  }
  ~RawWsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    close(fd_);
  }
  bool Send(const std::string& bytes) {
    if (!connected_) return false;
    const int size = static_cast<int>(bytes.size());
    if (ssl_ != nullptr) return SSL_write(ssl_, bytes.data(), size) == size;
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  // Reads until the text appears ("found") or the server ends the
  // connection ("closed").
  std::string ReadUntil(const std::string& text) {
    char buf[4096];
    while (received_.find(text) == std::string::npos) {
      const ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, buf, sizeof(buf)) : recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return "closed";
      received_.append(buf, static_cast<size_t>(n));
    }
    received_.erase(0, received_.find(text) + text.size());
    return "found";
  }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string received_;
};

class WebFramesTest : public WebFixture {
 protected:
  // Frames of each kind on connections of their own after a real upgrade.
  void CheckFrames(bool tls) {
    const std::string masked = TextFrame(kCheckToken, true);
    const std::string unmasked = TextFrame(kCheckToken, false);
    const std::string answer = R"({"cmdid":10008, "ret":1, "msg":{}})";
    struct Case {
      const char* what;
      std::string first;   // after the upgrade was answered
      std::string second;  // after the first one's answer
      const char* first_outcome;  // "found" the answer, "closed", or "ends" answered or not
      const char* second_outcome;
    } cases[] = {
        {"masked frames are dealt", masked, masked, "found", "found"},
        {"an unmasked frame first", unmasked, "", "closed", "closed"},
        {"an unmasked frame after a masked one", masked, unmasked, "found", "closed"},
        // Whether the masked one is answered before the end is left open.
        {"both in one write", masked + unmasked, "", "ends", "closed"},
    };
    for (const Case& c : cases) {
      RawWsClient client(web_port_, tls);
      ASSERT_TRUE(client.Send(kUpgrade)) << c.what;
      ASSERT_EQ(client.ReadUntil("\r\n\r\n"), "found") << c.what;
      ASSERT_TRUE(client.Send(c.first)) << c.what;
      if (std::string(c.first_outcome) == "ends") {
        EXPECT_EQ(client.ReadUntil("no such answer"), "closed") << c.what;
      } else {
        EXPECT_EQ(client.ReadUntil(answer), c.first_outcome) << c.what;
      }
      if (!c.second.empty()) client.Send(c.second);
      EXPECT_EQ(client.ReadUntil(answer), c.second_outcome) << c.what;
    }
    // A frame sent with the upgrade, before its answer, could not be looked at.
    RawWsClient early(web_port_, tls);
    ASSERT_TRUE(early.Send(kUpgrade + masked));
    EXPECT_EQ(early.ReadUntil(answer), "closed");
    // The connections ended; the web port serves on.
    RawWsClient after(web_port_, tls);
    ASSERT_TRUE(after.Send(kUpgrade));
    ASSERT_EQ(after.ReadUntil("\r\n\r\n"), "found");
    ASSERT_TRUE(after.Send(masked));
    EXPECT_EQ(after.ReadUntil(answer), "found");
  }
};

TEST_F(WebFramesTest, AnUnmaskedClientFrameEndsTheConnection) {
  StartWeb(1, 0);
  CheckFrames(false);
}

TEST_F(WebFramesTest, AnUnmaskedClientFrameEndsATlsConnection) {
  MakeCertificates();
  StartWeb(2, 0);
  CheckFrames(true);
}

}  // namespace
