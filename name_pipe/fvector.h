// The pipe channels' growable byte buffer. Readers consume from the front,
// so the held bytes always start at data().
#ifndef LORVAN_NAME_PIPE_FVECTOR_H_
#define LORVAN_NAME_PIPE_FVECTOR_H_

#include <cstdint>
#include <cstring>
#include <new>

template <typename T>
class fvector {
 public:
  fvector() = default;
  ~fvector() { delete[] _p; }
  fvector(const fvector&) = delete;
  fvector& operator=(const fvector&) = delete;

  // Drops the old storage and allocates n elements set to `fill`; size
  // becomes 0. n == 0 does nothing. False when the allocation fails (the
  // buffer is then empty).
  bool resize(uint32_t n, T fill) {
    if (n == 0)
      return true;
    delete[] _p;
    _p = new (std::nothrow) T[n];
    _size = 0;
    _capacity = _p ? n : 0;
    if (!_p)
      return false;
    for (uint32_t i = 0; i < n; ++i)
      _p[i] = fill;
    return true;
  }

  // New storage of capacity + n elements holding the same elements; size is
  // unchanged. False (and nothing changed) when the allocation fails.
  bool enlarge_size(uint32_t n) {
    T* grown = new (std::nothrow) T[_capacity + n];
    if (!grown)
      return false;
    if (_size)
      std::memcpy(grown, _p, _size * sizeof(T));
    delete[] _p;
    _p = grown;
    _capacity += n;
    return true;
  }

  // Removes the first n elements (all of them when n >= size), moving the
  // rest to the front.
  void consume(uint32_t n) {
    if (n >= _size) {
      _size = 0;
      return;
    }
    std::memmove(_p, _p + n, (_size - n) * sizeof(T));
    _size -= n;
  }

  T* data() { return _p; }
  const T* data() const { return _p; }
  uint32_t size() const { return _size; }
  uint32_t capacity() const { return _capacity; }
  // The free tail behind the held elements.
  T* tail() { return _p + _size; }
  // Marks n more elements of the tail as held (n <= capacity - size).
  void grow_size(uint32_t n) { _size += n; }
  void clear() { _size = 0; }
  // Copies n elements behind the held ones; false when that cannot grow.
  bool append(const T* from, uint32_t n) {
    if (_capacity - _size < n && !enlarge_size(n - (_capacity - _size)))
      return false;
    if (n)
      std::memcpy(_p + _size, from, n * sizeof(T));
    _size += n;
    return true;
  }

 private:
  T* _p = nullptr;
  uint32_t _capacity = 0;
  uint32_t _size = 0;
};

#endif  // LORVAN_NAME_PIPE_FVECTOR_H_
