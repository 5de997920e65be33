/*
 * Finds the WebView2 runtime through the loader DLL beside the executable, then uses the loader's
 * entry point to start making a browser environment. find() must succeed first, since it supplies
 * the function pointer create_environment() calls. The options object and its scheme registration
 * are small COM objects that the runtime queries for their fixed values. Failures come back as
 * complete texts for the user, with the system's account at the end.
 */
#include "shell/webview2_runtime_win.h"

#include <vector>

#include "core/os_error.h"
#include "core/path_text.h"
#include "core/system_paths.h"
#include "core/windows_text.h"

namespace kavelo::shell {

namespace {

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// For example 0x80070002 has the Win32 facility (7) and code 2, so it is described as system error
// 2.
std::string hresult_text(HRESULT result) {
  // Win32 failures wrapped as HRESULTs read as the system's message for the code.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return describe_os_error(HRESULT_CODE(result));
  // Other facilities pass the whole value, as a negative number for a failure: E_FAIL, 0x80004005,
  // goes in as -2147467259.
  return describe_os_error(static_cast<int>(result));
}

// Hands a string to a COM caller, who owns the copy and frees it with CoTaskMemFree. A null copy
// is reported as out of memory.
HRESULT copy_out(std::wstring_view text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = task_memory_copy(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The page's scheme: secure (the page may use what secure origins may), with a host, so that its
// origin is scheme://host; no other origin may request its files.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration,
                                 public ComObject<SchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring scheme) : scheme_(std::move(scheme)) {}
  KAVELO_COM_UNKNOWN
  void* interface_for(REFIID iid) {
    // Answers for IUnknown and the one interface implemented here; null means the interface is not
    // supported. The pointer is returned without a reference being added here.
    return IsEqualIID(iid, IID_IUnknown) ||
                   IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)
               ? static_cast<ICoreWebView2CustomSchemeRegistration*>(this)
               : nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return copy_out(scheme_, name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    if (!secure) return E_POINTER;
    *secure = TRUE;
    return S_OK;
  }
  // The registration is fixed once constructed, so this setter and the other two refuse rather
  // than appear to accept a change.
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    // Success with a count of zero and a null array is a valid answer: the list is empty, and the
    // caller has nothing to free.
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  const std::wstring scheme_;
};

// The environment's options: the runtime version this program was built against, and the page's
// scheme. Everything else is the runtime's default.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 public ComObject<EnvironmentOptions> {
 public:
  // With an empty scheme `schemes_` stays null, and GetCustomSchemeRegistrations then reports no
  // registrations. Attach takes over the new object's first reference instead of adding a second
  // one that nobody would release.
  explicit EnvironmentOptions(std::wstring scheme) {
    if (!scheme.empty()) schemes_.Attach(new SchemeRegistration(std::move(scheme)));
  }
  // Both interfaces share these.
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  // Two COM base classes each bring their own IUnknown methods, so these overrides route both to
  // the single count and lookup in ComObject.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query(iid, out);
  }
  // Each interface needs the pointer to its own base, because the two bases have separate vtables.
  // IUnknown is answered through the same base each time, as COM compares IUnknown pointers to
  // tell whether two interfaces belong to one object.
  void* interface_for(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      return static_cast<ICoreWebView2EnvironmentOptions*>(this);
    }
    if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
      return static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    }
    return nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(L"", value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  // The loader compares this with the installed runtime; the value is fixed when the program is
  // built.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(KAVELO_WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    // The outputs are cleared before anything can fail, so a caller that ignores the result still
    // sees an empty list.
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (!schemes_) return S_OK;
    // The array comes from the COM task allocator because the caller frees it with CoTaskMemFree.
    // It has room for one pointer, the single registration this object can hold.
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    list[0] = schemes_.Get();
    // The caller releases each entry it receives, so the entry gets a reference of its own and
    // `schemes_` keeps the original.
    list[0]->AddRef();
    *count = 1;
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  // Holds one registration at most, despite the plural; null when there is no scheme to register.
  ComPtr<ICoreWebView2CustomSchemeRegistration> schemes_;
};

}  // namespace

// Korean first, then English, each with the download page; the technical detail follows once, in
// parentheses, after both.
std::string missing_runtime_text(std::string_view detail) {
  const std::string page(kRuntimeDownloadPage);
  return "카벨로를 실행하려면 Microsoft Edge WebView2 Runtime이 필요합니다. " + page +
         " 에서 설치한 뒤 다시 실행하세요.\n\nkavelo needs the Microsoft Edge WebView2 Runtime. "
         "Install it from " +
         page + " and start kavelo again.\n\n(" + std::string(detail) + ")";
}

std::string failed_runtime_text(std::string_view detail) {
  const std::string page(kRuntimeDownloadPage);
  return "Microsoft Edge WebView2 Runtime이 멈췄습니다. 카벨로를 다시 실행하세요. 같은 일이 "
         "되풀이되면 " +
         page +
         " 에서 런타임을 다시 설치하세요.\n\nThe Microsoft Edge WebView2 Runtime "
         "stopped. Start kavelo again; if it happens again, reinstall the runtime from " +
         page + ".\n\n(" + std::string(detail) + ")";
}

// Each failure after the DLL is loaded frees it again. On success it stays loaded, because
// `create_` points into it.
Result<std::shared_ptr<WebView2Runtime>> WebView2Runtime::find() {
  auto executable = running_executable();
  if (!executable) return fail(missing_runtime_text(executable.error()));
  const std::filesystem::path loader_path = executable->parent_path() / L"WebView2Loader.dll";
  // By its full path only, so that no DLL of that name elsewhere on the search path is taken.
  HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    return fail(missing_runtime_text("WebView2Loader.dll: " + describe_last_os_error()));
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions"));
  auto get_version = reinterpret_cast<GetVersion>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString"));
  if (!create || !get_version) {
    FreeLibrary(loader);
    return fail(missing_runtime_text("WebView2Loader.dll: " + describe_last_os_error()));
  }
  // The null folder asks about the installed runtime rather than one at a given path. The loader
  // allocates the string; it is copied before being freed, and CoTaskMemFree accepts null when
  // nothing was returned.
  LPWSTR found = nullptr;
  const HRESULT asked = get_version(nullptr, &found);
  std::string version = found ? lossy_utf8_from_wide(found) : std::string();
  CoTaskMemFree(found);
  // A call that succeeds but names no version counts as no runtime too; the detail then has no
  // system message to add.
  if (FAILED(asked) || version.empty()) {
    FreeLibrary(loader);
    return fail(missing_runtime_text("no installed runtime was found" +
                                     (FAILED(asked) ? ": " + hresult_text(asked) : "")));
  }
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  return std::shared_ptr<WebView2Runtime>(new WebView2Runtime(loader, create, std::move(version)));
}

// `done` is called from the completion handler, or directly at the end when creation cannot even
// start. In that second case it runs before this method returns, so callers must have their state
// ready beforehand.
void WebView2Runtime::create_environment(
    const ShellConfig& config,
    std::function<void(Result<ComPtr<ICoreWebView2Environment>>)> done) const {
  // Stays empty when the local data folder cannot be determined; null is then passed and the
  // runtime picks its default place.
  std::wstring data_folder;
  if (auto local = local_data_folder()) {
    data_folder = (*local / path_from_utf8(config.program_name) / L"webview").wstring();
  }
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions(wide_from_utf8(config.page_scheme)));
  // The handler captures a copy of `done`, which leaves the original usable for the immediate
  // failure below.
  auto completed =
      KAVELO_CALLBACK(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                      [done](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                        if (FAILED(result) || !environment) {
                          done(fail(failed_runtime_text(
                              FAILED(result) ? hresult_text(result) : "no environment was made")));
                        } else {
                          // The runtime lends the pointer for the duration of the callback;
                          // building a ComPtr from it adds the reference that lets the receiver
                          // keep it.
                          done(ComPtr<ICoreWebView2Environment>(environment));
                        }
                        // The failure has already been delivered through `done`, so the runtime is
                        // told that the callback itself went well.
                        return S_OK;
                      });
  const HRESULT started = create_(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(),
                                  options.Get(), completed.Get());
  if (FAILED(started)) done(fail(failed_runtime_text(hresult_text(started))));
}

}  // namespace kavelo::shell
