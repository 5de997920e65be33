#pragma once
// A digest computed on a thread of its own, so that whoever receives the data (a download) goes on
// receiving and writing while the digest catches up. The pieces are copied into a ring of fixed
// size and hashed in the order they were added; when the ring is full, add() waits for room.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/crypto.h"

namespace kavelo::crypto {

class BackgroundDigest {
 public:
  // Several of a download's receive buffers: the digest outpaces a download, so the ring only
  // takes up the moments the hashing thread is not running.
  static constexpr std::size_t kDefaultRingBytes = 1 << 20;

  // Err: the digest is not available on this system (Digest::start's text). When no thread can be
  // started, the pieces are hashed by add() itself.
  static Result<BackgroundDigest> start(DigestKind kind,
                                        std::size_t ring_bytes = kDefaultRingBytes);
  // Lets the thread hash what it holds and stop.
  ~BackgroundDigest();
  BackgroundDigest(BackgroundDigest&&) noexcept;
  BackgroundDigest& operator=(BackgroundDigest&&) = delete;

  // Only one thread may add and finish.
  void add(std::string_view piece);
  // The digest of every piece added, in order (Digest::finish). Call once.
  Result<std::string> finish();

 private:
  struct State;
  explicit BackgroundDigest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kavelo::crypto
