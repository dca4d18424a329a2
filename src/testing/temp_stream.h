// Test support: a stdio stream on an anonymous temporary file, to hand to
// code as its standard input, output or error and read back afterwards.
#ifndef KV_TESTING_TEMP_STREAM_H_
#define KV_TESTING_TEMP_STREAM_H_

#include <cstdio>
#include <string>

namespace kv::testing {

class TempStream {
 public:
  // An empty stream. Throws std::system_error when no temporary file can be
  // made.
  TempStream();
  // A stream holding the content, positioned at its start.
  explicit TempStream(const std::string& content);
  ~TempStream();
  TempStream(const TempStream&) = delete;
  TempStream& operator=(const TempStream&) = delete;

  std::FILE* get() const { return f_; }
  // Everything written to the stream so far. Reading leaves the position at
  // the end, where further writes go on.
  std::string Content();

 private:
  std::FILE* f_;
};

}  // namespace kv::testing

#endif  // KV_TESTING_TEMP_STREAM_H_
