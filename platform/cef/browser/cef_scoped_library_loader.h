// "Loading the framework": finding the Chromium program the browser layer
// drives and plugging the layer into CefInitialize/CefShutdown.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CEF_SCOPED_LIBRARY_LOADER_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CEF_SCOPED_LIBRARY_LOADER_H_

class CefScopedLibraryLoader {
 public:
  CefScopedLibraryLoader() = default;
  // Unplugs the layer (after CefShutdown).
  ~CefScopedLibraryLoader();
  CefScopedLibraryLoader(const CefScopedLibraryLoader&) = delete;
  CefScopedLibraryLoader& operator=(const CefScopedLibraryLoader&) = delete;

  // Finds Chromium (the setting LORVAN_CHROMIUM, else chromium on PATH).
  // False, with a message on stderr, when there is none: the caller exits 1.
  bool LoadInMainProcess();
  // There are no helper processes of ours; always false.
  bool LoadInHelper() { return false; }

 private:
  bool loaded_ = false;
};

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CEF_SCOPED_LIBRARY_LOADER_H_
