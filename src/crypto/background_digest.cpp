#include "crypto/background_digest.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace kavelo::crypto {

// One adder and one hasher share the ring: the adder may fill what the hasher has taken, the
// hasher may take what the adder filled. The adder wakes a sleeping hasher only once a quarter of
// the ring waits (or at the end), so that it hashes in large pieces and sleeps rarely.
struct BackgroundDigest::State {
  State(Digest started, std::size_t ring_bytes)
      : digest(std::move(started)),
        ring(std::make_unique_for_overwrite<char[]>(ring_bytes)),
        ring_size(ring_bytes),
        wake_at(std::max<std::size_t>(ring_bytes / 4, 1)) {}

  void hash_until_closed() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (added == hashed && !closed) {
        hasher_sleeps = true;
        data_waits.wait(lock);
        hasher_sleeps = false;
      }
      if (added == hashed) return;
      // Everything filled up to the end of the ring in one go.
      std::size_t at = static_cast<std::size_t>(hashed % ring_size);
      std::size_t length =
          static_cast<std::size_t>(std::min<std::uint64_t>(added - hashed, ring_size - at));
      lock.unlock();
      digest.add({ring.get() + at, length});
      lock.lock();
      hashed += length;
      if (adder_sleeps) room_waits.notify_one();
    }
  }

  void add(std::string_view piece) {
    if (!hasher.joinable()) {
      digest.add(piece);
      return;
    }
    while (!piece.empty()) {
      std::unique_lock lock(mutex);
      while (added - hashed == ring_size) {
        adder_sleeps = true;
        room_waits.wait(lock);
        adder_sleeps = false;
      }
      std::size_t at = static_cast<std::size_t>(added % ring_size);
      std::size_t length = static_cast<std::size_t>(
          std::min<std::uint64_t>({ring_size - (added - hashed), piece.size(), ring_size - at}));
      lock.unlock();
      // The hasher takes nothing past `added`, so this part of the ring is the adder's.
      std::copy_n(piece.data(), length, ring.get() + at);
      piece.remove_prefix(length);
      lock.lock();
      added += length;
      if (hasher_sleeps && added - hashed >= wake_at) data_waits.notify_one();
    }
  }

  void close() {
    if (!hasher.joinable()) return;
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    data_waits.notify_one();
    hasher.join();
  }

  Digest digest;  // the hasher's while it runs
  const std::unique_ptr<char[]> ring;
  const std::size_t ring_size;
  const std::size_t wake_at;
  std::mutex mutex;  // guards the counts and flags below
  std::condition_variable data_waits;
  std::condition_variable room_waits;
  std::uint64_t added = 0;   // bytes copied in
  std::uint64_t hashed = 0;  // bytes hashed
  bool closed = false;       // no more bytes come
  bool hasher_sleeps = false;
  bool adder_sleeps = false;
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
