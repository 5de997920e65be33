#include "crypto/background_digest.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

namespace kavelo::crypto {

namespace {
// Set in `added` once no more pieces come; the count of bytes added is below it.
constexpr std::uint64_t kClosed = 1ull << 63;
}  // namespace

// One adder and one hasher share the ring through two counts of bytes, each written by one side
// only: the adder may fill what the hasher has taken, the hasher may take what the adder filled.
struct BackgroundDigest::State {
  State(Digest started, std::size_t ring_bytes)
      : digest(std::move(started)),
        ring(std::make_unique_for_overwrite<char[]>(ring_bytes)),
        ring_size(ring_bytes) {}

  void hash_until_closed() {
    std::uint64_t taken = 0;
    for (;;) {
      std::uint64_t state = added.load(std::memory_order_acquire);
      std::uint64_t filled = state & ~kClosed;
      if (filled == taken) {
        if ((state & kClosed) != 0) return;
        added.wait(state, std::memory_order_acquire);
        continue;
      }
      // Everything filled up to the end of the ring in one go.
      std::size_t at = static_cast<std::size_t>(taken % ring_size);
      std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(filled - taken, ring_size - at));
      digest.add({ring.get() + at, length});
      taken += length;
      hashed.store(taken, std::memory_order_release);
      hashed.notify_one();
    }
  }

  void add(std::string_view piece) {
    if (!hasher.joinable()) {
      digest.add(piece);
      return;
    }
    std::uint64_t filled = added.load(std::memory_order_relaxed);
    while (!piece.empty()) {
      std::uint64_t taken = hashed.load(std::memory_order_acquire);
      std::uint64_t room = ring_size - (filled - taken);
      if (room == 0) {
        hashed.wait(taken, std::memory_order_acquire);
        continue;
      }
      std::size_t at = static_cast<std::size_t>(filled % ring_size);
      std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>({room, piece.size(), ring_size - at}));
      std::copy_n(piece.data(), length, ring.get() + at);
      piece.remove_prefix(length);
      filled += length;
      added.store(filled, std::memory_order_release);
      added.notify_one();
    }
  }

  void close() {
    if (!hasher.joinable()) return;
    added.fetch_or(kClosed, std::memory_order_release);
    added.notify_one();
    hasher.join();
  }

  Digest digest;  // the hasher's while it runs
  std::unique_ptr<char[]> ring;
  std::size_t ring_size;
  std::atomic<std::uint64_t> added{0};   // bytes copied in, and kClosed
  std::atomic<std::uint64_t> hashed{0};  // bytes hashed
  std::thread hasher;
};

Result<BackgroundDigest> BackgroundDigest::start(DigestKind kind, std::size_t ring_bytes) {
  auto digest = Digest::start(kind);
  if (!digest) return fail(digest.error());
  auto state = std::make_unique<State>(std::move(*digest), std::max<std::size_t>(ring_bytes, 1));
  try {
    state->hasher = std::thread([raw = state.get()] { raw->hash_until_closed(); });
  } catch (const std::system_error&) {
    // add() hashes the pieces itself.
  }
  return BackgroundDigest(std::move(state));
}

BackgroundDigest::BackgroundDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
BackgroundDigest::BackgroundDigest(BackgroundDigest&&) noexcept = default;

BackgroundDigest::~BackgroundDigest() {
  if (state_) state_->close();
}

void BackgroundDigest::add(std::string_view piece) {
  state_->add(piece);
}

Result<std::string> BackgroundDigest::finish() {
  state_->close();
  return state_->digest.finish();
}

}  // namespace kavelo::crypto
