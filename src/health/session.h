// One health connection: its buffers, its one pending operation and the memory that operation uses.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/intrusive/list.hpp>
#include <chrono>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "health/head_normalizer.h"
#include "health/request_head.h"

namespace tvo::health {

class HealthCheckServer;

// Memory for the one operation a session has pending at a time, so that its reads and writes
// allocate nothing. The previous operation's memory is free again before its handler runs.
class OperationMemory {
 public:
  void* allocate(std::size_t size) {
    if (!used_ && size <= sizeof storage_) {
      used_ = true;
      return storage_;
    }
    return ::operator new(size);
  }
  void deallocate(void* pointer) noexcept {
    if (pointer == storage_) {
      used_ = false;
    } else {
      ::operator delete(pointer);
    }
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[192];  // a read takes 144 bytes here, a write 184
  bool used_ = false;
};

template <class T>
class OperationAllocator {
 public:
  using value_type = T;
  explicit OperationAllocator(OperationMemory& memory) noexcept : memory_(&memory) {}
  template <class U>
  OperationAllocator(const OperationAllocator<U>& other) noexcept : memory_(other.memory()) {}
  T* allocate(std::size_t count) { return static_cast<T*>(memory_->allocate(count * sizeof(T))); }
  void deallocate(T* pointer, std::size_t) noexcept { memory_->deallocate(pointer); }
  OperationMemory* memory() const noexcept { return memory_; }
  friend bool operator==(const OperationAllocator& a, const OperationAllocator& b) { return a.memory_ == b.memory_; }

 private:
  OperationMemory* memory_;
};

// One connection. It always has exactly one operation pending (a read or a write) while control
// is back in the event loop, so it ends itself from that operation's handler: close() only
// closes the socket, and the cancelled operation comes back to finish the job.
class Session : public boost::intrusive::list_base_hook<> {
 public:
  using Clock = std::chrono::steady_clock;
  using List = boost::intrusive::list<Session>;

  // A read asks for at most this much: a typical request fits, and an idle connection holds one
  // pool block. Memory that grew past it for one long request is given back once it is answered.
  static constexpr std::size_t kReadChunk = 1024;
  // The head is taken out of the buffer as it comes; the body stays until the parser takes it,
  // and that needs no more than one chunk line at a time.
  static constexpr std::size_t kBufferLimit = 8 * 1024;

  Session(HealthCheckServer& server, boost::asio::ip::tcp::socket socket);
  void start(List& list);
  void close();
  Clock::time_point deadline() const { return deadline_; }

 private:
  using error_code = boost::system::error_code;

  void moveTo(List& list);
  void destroy();
  void newRequest();
  void serve();
  void refuse(const boost::beast::error_code& ec);
  void readMore();
  void readRequest();
  void onRead(const error_code& ec, std::size_t size);
  bool answer(bool closeAfter);
  void reject(std::string_view status);
  bool write(std::string_view bytes, bool closeAfter);
  void onWrite(const error_code& ec, std::size_t size);
  bool afterResponse();
  void linger();
  void lingerRead();

  // The completion handler of a read or write, calling back into the session and carrying its
  // operation memory as the handler's allocator.
  template <void (Session::*Member)(const error_code&, std::size_t)>
  struct Callback {
    Session* session;
    using allocator_type = OperationAllocator<char>;
    allocator_type get_allocator() const noexcept { return allocator_type(session->memory_); }
    void operator()(const error_code& ec, std::size_t size) const { (session->*Member)(ec, size); }
  };

  HealthCheckServer& server_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::basic_flat_buffer<std::pmr::polymorphic_allocator<char>> buffer_;
  HeadNormalizer normalizer_;
  std::optional<RequestHead> head_;
  OperationMemory memory_;
  std::pmr::string owned_;  // an answer built for this request, or the unsent rest of one
  List* list_ = nullptr;
  Clock::time_point deadline_;
  std::uint64_t lingered_ = 0;
  bool receiving_ = false;  // the current request has begun (or the connection is new)
  bool closeAfter_ = false;
  bool lingering_ = false;
  bool closed_ = false;
};

}  // namespace tvo::health
