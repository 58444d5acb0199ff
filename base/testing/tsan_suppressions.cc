// Linked into every test program of a ThreadSanitizer build.
//
// Cairo hands out paths, patterns and clip pieces from pools of freed
// objects that it guards with atomic operations in its own, uninstrumented
// code: an object freed on one thread and taken from the pool on another
// looks like a race between the two. Reports with cairo's code on a stack
// are dropped; cairo's locks stay seen. A race of ours whose access is
// made inside cairo (two threads on one surface) goes unseen too.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcairo.so.2\n";
}
