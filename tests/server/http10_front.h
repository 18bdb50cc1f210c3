#pragma once
// A front that speaks HTTP/1.0, as an old server or proxy does: every answer
// says "HTTP/1.0", carries no length and no chunks, and its body ends when
// the connection closes (one request per connection). It passes each request
// on to the stand-in behind it and turns the answer into that form as it
// streams, so that an event stream stays open through it.
namespace quillet::test_server {

class Http10Front {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port); returns the port or -1.
  int bind(int port);
  // Serves, one thread a connection, passing requests on to 127.0.0.1:backend_port. Blocks.
  void serve(int backend_port);

 private:
  int listen_fd_ = -1;
};

}  // namespace quillet::test_server
