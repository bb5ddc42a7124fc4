// The program's web engine: WebView2 through our own declarations of its COM interfaces
// (webview2/webview2_com.hpp), found without the SDK's loader (webview2/runtime.hpp).
//
// Threads: everything here runs on the main thread, a single-threaded COM apartment, which owns
// the windows. The engine answers on that thread's messages, so creation pumps them in a nested
// loop until the engine's callbacks arrive. The engine's events reach `PlatformEvents` directly,
// already on the main thread; a page call's reply that arrives on another thread is posted back.

#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/framework/event_loop.hpp"
#include "platform/framework/url.hpp"
#include "platform/framework/web_message.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/web_engine.hpp"
#include "platform/windows/webview2/runtime.hpp"
#include "platform/windows/webview2/terms.hpp"
#include "platform/windows/webview2/webview2_com.hpp"

namespace pv::windows {
namespace webview2 {
namespace {

using namespace std::chrono_literals;

// The engine starts its browser process on first use; a cold start on a slow disk takes
// seconds, so the limits are generous.
constexpr auto ENVIRONMENT_LIMIT = 60s;
constexpr auto CONTROLLER_LIMIT = 60s;
constexpr auto SCRIPT_LIMIT = 15s;

// The oldest runtime whose interfaces we rely on (the transparent background).
constexpr wchar_t TARGET_RUNTIME_VERSION[] = L"87.0.664.0";

// ---- References -------------------------------------------------------------------------------

template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->slots->unknown.release(p);
  }

  // The same object through another of its interfaces, or empty.
  template <class U>
  Ref<U> query(const GUID& iid) const {
    void* out = nullptr;
    if (p_ == nullptr || FAILED(p_->slots->unknown.query_interface(p_, iid, &out))) return {};
    return Ref<U>(static_cast<U*>(out));
  }

 private:
  T* p_ = nullptr;
};

// A string the engine handed out, as UTF-8 (empty when it is missing or not valid UTF-16).
std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = to_utf8(text).value_or(std::string());
  CoTaskMemFree(text);
  return out;
}

LPWSTR copy_for_engine(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

std::string describe(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// ---- Objects the engine calls -----------------------------------------------------------------

// The IUnknown of an object of ours that the engine holds. `Object` begins with its interface,
// so the engine's pointer is the object's, and has `references` and `iid`; its destructor frees
// what it owns.
template <class Object, class Self>
struct OurUnknown {
  static Object* of(Self* self) { return reinterpret_cast<Object*>(self); }

  static HRESULT STDMETHODCALLTYPE query(Self* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_UNKNOWN || iid == *of(self)->iid) {
      *out = self;
      add_ref(self);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Self* self) {
    return static_cast<ULONG>(InterlockedIncrement(&of(self)->references));
  }
  static ULONG STDMETHODCALLTYPE release(Self* self) {
    const LONG left = InterlockedDecrement(&of(self)->references);
    if (left == 0) delete of(self);
    return static_cast<ULONG>(left);
  }
  static constexpr UnknownSlots<Self> SLOTS{&query, &add_ref, &release};
};

// A completion or event handler: one Invoke of two arguments, calling `body`. The engine holds
// its own references; ours is dropped as soon as the handler is handed over.
template <class A, class B>
struct HandlerObject {
  Handler<A, B> face;
  LONG references;
  const GUID* iid;
  std::function<HRESULT(A, B)>* body;
  ~HandlerObject() { delete body; }

  using Unknown = OurUnknown<HandlerObject, void>;
  static HRESULT STDMETHODCALLTYPE invoke(void* self, A a, B b) {
    return (*Unknown::of(self)->body)(a, b);
  }
  static constexpr HandlerSlots<A, B> TABLE{Unknown::SLOTS, &invoke};
};

template <class A, class B>
Ref<Handler<A, B>> make_handler(const GUID& iid, std::function<HRESULT(A, B)> body) {
  auto* object = new HandlerObject<A, B>{
      {&HandlerObject<A, B>::TABLE}, 1, &iid, new std::function<HRESULT(A, B)>(std::move(body))};
  return Ref<Handler<A, B>>(&object->face);
}

// The environment options: the framework's engine switches, nothing else set.
struct OptionsObject {
  EnvironmentOptions face;
  LONG references;
  const GUID* iid;
  std::wstring* arguments;
  ~OptionsObject() { delete arguments; }

  using Unknown = OurUnknown<OptionsObject, EnvironmentOptions>;
  static HRESULT give(LPWSTR* out, const std::wstring& text) {
    if (out == nullptr) return E_POINTER;
    *out = copy_for_engine(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_arguments(EnvironmentOptions* self, LPWSTR* out) {
    return give(out, *Unknown::of(self)->arguments);
  }
  static HRESULT STDMETHODCALLTYPE get_language(EnvironmentOptions*, LPWSTR* out) {
    return give(out, L"");
  }
  static HRESULT STDMETHODCALLTYPE get_target_version(EnvironmentOptions*, LPWSTR* out) {
    return give(out, TARGET_RUNTIME_VERSION);
  }
  static HRESULT STDMETHODCALLTYPE get_single_sign_on(EnvironmentOptions*, BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  // The options are the program's; the engine has no reason to change them.
  static HRESULT STDMETHODCALLTYPE put_text(EnvironmentOptions*, LPCWSTR) { return E_NOTIMPL; }
  static HRESULT STDMETHODCALLTYPE put_flag(EnvironmentOptions*, BOOL) { return E_NOTIMPL; }

  static constexpr EnvironmentOptionsSlots TABLE{
      Unknown::SLOTS,      &get_arguments, &put_text,           &get_language, &put_text,
      &get_target_version, &put_text,      &get_single_sign_on, &put_flag};
};

Ref<EnvironmentOptions> make_options(std::wstring arguments) {
  auto* object = new OptionsObject{
      {&OptionsObject::TABLE}, 1, &IID_ENVIRONMENT_OPTIONS, new std::wstring(std::move(arguments))};
  return Ref<EnvironmentOptions>(&object->face);
}

// ---- Waiting for the engine -------------------------------------------------------------------

// Serves this thread's messages until `done` or the limit; false on the limit or on a quit
// request (which is put back for the outer loop).
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (done()) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()) + 1, QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
  return true;
}

// One asynchronous answer of the engine: its result and the object it made.
template <class T>
struct Answer {
  bool arrived = false;
  HRESULT result = E_PENDING;
  Ref<T> value;
};

// The handler that records one such answer.
template <class T>
Ref<Handler<HRESULT, T*>> answering(const GUID& iid, std::shared_ptr<Answer<T>> answer) {
  return make_handler<HRESULT, T*>(iid, [answer](HRESULT result, T* made) {
    answer->arrived = true;
    answer->result = result;
    if (SUCCEEDED(result) && made != nullptr) {
      made->slots->unknown.add_ref(made);
      answer->value = Ref<T>(made);
    }
    return S_OK;
  });
}

// ---- The web view -----------------------------------------------------------------------------

// What the web view's event handlers share with it. `webview` is valid until `closed`.
struct Shared {
  fw::PlatformEvents* events = nullptr;
  fw::EventLoop* loop = nullptr;
  fw::WindowId id = 0;
  std::string label;
  Environment* environment = nullptr;
  WebView* webview = nullptr;
  RefusedNavigations refused;
  bool closed = false;
};

std::string source_of(WebView* webview) {
  LPWSTR source = nullptr;
  if (FAILED(webview->slots->get_source(webview, &source))) return {};
  return take_string(source);
}

void post_reply(const std::shared_ptr<Shared>& shared, const std::string& json) {
  if (shared->closed) return;
  if (auto wide = to_utf16(json)) {
    shared->webview->slots->post_web_message_as_json(shared->webview, wide->c_str());
  }
}

HRESULT on_web_message(const std::shared_ptr<Shared>& shared, WebMessageArgs* args) {
  if (shared->closed || args == nullptr) return S_OK;
  LPWSTR source = nullptr;
  if (FAILED(args->slots->get_source(args, &source))) return S_OK;
  std::string sender = take_string(source);
  LPWSTR raw = nullptr;
  // Only texts are bridge messages; anything else a page posts is not ours to read.
  if (FAILED(args->slots->try_get_web_message_as_string(args, &raw)) || raw == nullptr) {
    return S_OK;
  }
  if (wcslen(raw) > fw::MAX_BRIDGE_MESSAGE) {
    CoTaskMemFree(raw);
    return S_OK;
  }
  std::string text = take_string(raw);
  std::weak_ptr<Shared> weak = shared;
  fw::deliver_bridge_message(*shared->events, shared->id, shared->label, std::move(sender), text,
                             [weak](std::string json) {
                               auto owner = weak.lock();
                               if (!owner) return;
                               if (owner->loop == nullptr || owner->loop->is_main_thread()) {
                                 post_reply(owner, json);
                               } else {
                                 owner->loop->post([weak, json = std::move(json)] {
                                   if (auto later = weak.lock()) post_reply(later, json);
                                 });
                               }
                             });
  return S_OK;
}

// A stream over a copy of `bytes`, for the engine to read on any thread.
IStream* memory_stream(const std::string& bytes) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (memory == nullptr) return nullptr;
  void* at = GlobalLock(memory);
  if (at == nullptr) {
    GlobalFree(memory);
    return nullptr;
  }
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(at));
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return nullptr;
  }
  // The stream's size is the allocation's until told otherwise.
  ULARGE_INTEGER size;
  size.QuadPart = bytes.size();
  stream->SetSize(size);
  return stream;
}

HRESULT on_resource_requested(const std::shared_ptr<Shared>& shared, ResourceRequestedArgs* args) {
  if (shared->closed || args == nullptr) return S_OK;
  Ref<WebResourceRequest> request;
  if (FAILED(args->slots->get_request(args, request.put())) || !request) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(request->slots->get_uri(request.get(), &uri))) return S_OK;
  auto path = fw::local_request_path(take_string(uri));
  if (!path) return S_OK;  // another origin: the engine's own business

  fw::LocalResponse answer = fw::answer_local_request(*shared->events, *path);
  auto reason = to_utf16(answer.reason).value_or(L"");
  auto headers = to_utf16(answer.headers).value_or(L"");
  IStream* body = memory_stream(answer.body);
  if (body == nullptr) return E_OUTOFMEMORY;
  Ref<WebResourceResponse> response;
  HRESULT made = shared->environment->slots->create_resource_response(
      shared->environment, body, answer.status, reason.c_str(), headers.c_str(), response.put());
  body->Release();
  if (FAILED(made)) return made;
  return args->slots->put_response(args, response.get());
}

class View final : public pv::windows::WebView {
 public:
  View(Ref<Controller> controller, Ref<webview2::WebView> webview, std::shared_ptr<Shared> shared)
      : controller_(std::move(controller)),
        webview_(std::move(webview)),
        shared_(std::move(shared)) {}

  ~View() override { close(); }

  fw::Status eval_script(const std::string& script) override {
    if (shared_->closed) return fw::fail("the web view is closed");
    auto wide = to_utf16(script);
    if (!wide) return fw::fail("the script is not valid UTF-8");
    auto ignore =
        make_handler<HRESULT, LPCWSTR>(IID_SCRIPT_EXECUTED, [](HRESULT, LPCWSTR) { return S_OK; });
    const HRESULT result =
        webview_->slots->execute_script(webview_.get(), wide->c_str(), ignore.get());
    if (FAILED(result)) return fw::fail("the script cannot be run: " + describe(result));
    return {};
  }

  void resize(std::uint32_t width, std::uint32_t height) override {
    if (shared_->closed) return;
    RECT bounds{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    controller_->slots->put_bounds(controller_.get(), bounds);
  }

  void set_visible(bool visible) override {
    if (shared_->closed) return;
    controller_->slots->put_is_visible(controller_.get(), visible ? TRUE : FALSE);
  }

  // Closing drops the engine's references to our handlers.
  void close() {
    if (shared_->closed) return;
    shared_->closed = true;
    shared_->webview = nullptr;
    webview_.reset();
    controller_->slots->close(controller_.get());
    controller_.reset();
  }

 private:
  Ref<Controller> controller_;
  Ref<webview2::WebView> webview_;
  std::shared_ptr<Shared> shared_;
};

std::wstring join_arguments(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const auto& argument : arguments) {
    if (!joined.empty()) joined += ' ';
    joined += argument;
  }
  return to_utf16(joined).value_or(L"");
}

class Engine final : public WebEngine {
 public:
  explicit Engine(LoadEngine load) : load_(std::move(load)) {}

  void attach(fw::PlatformEvents& events, fw::EventLoop& loop) override {
    events_ = &events;
    loop_ = &loop;
  }

  fw::Result<std::unique_ptr<pv::windows::WebView>> create(
      fw::WindowId id, std::uintptr_t parent, const fw::NativeWindowSpec& desc) override;

 private:
  fw::Status start_environment(const fw::NativeWindowSpec& desc);

  LoadEngine load_;
  fw::PlatformEvents* events_ = nullptr;
  fw::EventLoop* loop_ = nullptr;
  Ref<Environment> environment_;
};

// The engine paints its default background from its first frame, before the controller's
// colour is set; it takes that first colour from this variable, as ARGB hex, when it creates a
// controller. Set for this process over any inherited value: the window's transparency is not a
// preference, and the controller is made transparent a moment later in any case.
void start_transparent() {
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"00000000");
}

fw::Status Engine::start_environment(const fw::NativeWindowSpec& desc) {
  auto start = load_();
  if (!start) return std::unexpected(start.error());
  if (desc.webview_transparent) start_transparent();

  auto options = make_options(join_arguments(desc.engine_arguments));
  std::wstring data_folder = desc.profile_folder ? desc.profile_folder->wstring() : L"";
  auto answer = std::make_shared<Answer<Environment>>();
  auto handler = answering(IID_ENVIRONMENT_CREATED, answer);
  const HRESULT started =
      (*start)(data_folder.empty() ? nullptr : data_folder.c_str(), options.get(), handler.get());
  if (FAILED(started)) {
    return fw::fail("the Microsoft Edge WebView2 Runtime cannot start: " + describe(started));
  }
  if (!pump_until([&] { return answer->arrived; }, ENVIRONMENT_LIMIT)) {
    return fw::fail("the Microsoft Edge WebView2 Runtime did not start in time");
  }
  if (FAILED(answer->result) || !answer->value) {
    return fw::fail("the Microsoft Edge WebView2 Runtime cannot start: " +
                    describe(answer->result));
  }
  environment_ = std::move(answer->value);
  return {};
}

fw::Result<std::unique_ptr<pv::windows::WebView>> Engine::create(fw::WindowId id,
                                                                 std::uintptr_t parent,
                                                                 const fw::NativeWindowSpec& desc) {
  if (events_ == nullptr) return fw::fail("the web engine is not attached");
  const HWND window = reinterpret_cast<HWND>(parent);
  // The engine lives in the window's thread, which must be a single-threaded apartment.
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == RPC_E_CHANGED_MODE) {
    return fw::fail("the web view needs a single-threaded COM apartment on the main thread");
  }
  if (!environment_) {
    if (auto started = start_environment(desc); !started) return std::unexpected(started.error());
  }

  auto made = std::make_shared<Answer<Controller>>();
  auto created = answering(IID_CONTROLLER_CREATED, made);
  HRESULT result =
      environment_->slots->create_controller(environment_.get(), window, created.get());
  if (FAILED(result) || !pump_until([&] { return made->arrived; }, CONTROLLER_LIMIT) ||
      FAILED(made->result) || !made->value) {
    return fw::fail("the web view cannot be created: " +
                    describe(FAILED(result) ? result : made->result));
  }
  Ref<Controller> controller = std::move(made->value);
  // From here on a failure closes the controller.
  auto fail_closing = [&](std::string message) {
    controller->slots->close(controller.get());
    return fw::fail(std::move(message));
  };

  Ref<WebView> webview;
  if (FAILED(controller->slots->get_webview(controller.get(), webview.put())) || !webview) {
    return fail_closing("the web view cannot be reached");
  }

  // Settings: scripts and the message channel on; developer tools and every kind of zoom off.
  Ref<Settings> settings;
  if (FAILED(webview->slots->get_settings(webview.get(), settings.put())) || !settings) {
    return fail_closing("the web view's settings cannot be read");
  }
  settings->slots->put_is_script_enabled(settings.get(), TRUE);
  settings->slots->put_is_web_message_enabled(settings.get(), TRUE);
  settings->slots->put_are_dev_tools_enabled(settings.get(), FALSE);
  settings->slots->put_is_zoom_control_enabled(settings.get(), FALSE);
  if (auto fifth = settings.query<Settings>(IID_SETTINGS5)) {
    fifth->slots->put_is_pinch_zoom_enabled(fifth.get(), FALSE);
  }

  if (desc.webview_transparent) {
    if (auto second = controller.query<Controller>(IID_CONTROLLER2)) {
      second->slots->put_default_background_color(second.get(), Color{0, 0, 0, 0});
    }
  }
  RECT client{};
  if (GetClientRect(window, &client)) controller->slots->put_bounds(controller.get(), client);
  if (desc.webview_focus) controller->slots->move_focus(controller.get(), MOVE_FOCUS_PROGRAMMATIC);

  auto shared = std::make_shared<Shared>();
  shared->events = events_;
  shared->loop = loop_;
  shared->id = id;
  shared->label = desc.label;
  shared->environment = environment_.get();
  shared->webview = webview.get();

  EventToken token{};
  auto on_starting = make_handler<WebView*, NavigationStartingArgs*>(
      IID_NAVIGATION_STARTING_HANDLER, [shared](WebView*, NavigationStartingArgs* args) {
        if (shared->closed || args == nullptr) return S_OK;
        LPWSTR uri = nullptr;
        if (FAILED(args->slots->get_uri(args, &uri))) return S_OK;
        if (cancel_navigation(*shared->events, shared->id, take_string(uri))) {
          args->slots->put_cancel(args, TRUE);
          UINT64 navigation = 0;
          if (SUCCEEDED(args->slots->get_navigation_id(args, &navigation))) {
            shared->refused.refused(navigation);
          }
        }
        return S_OK;
      });
  auto on_loading = make_handler<WebView*, IUnknown*>(
      IID_CONTENT_LOADING_HANDLER, [shared](WebView* sender, IUnknown*) {
        if (!shared->closed) content_loading(*shared->events, shared->id, source_of(sender));
        return S_OK;
      });
  auto on_completed = make_handler<WebView*, NavigationCompletedArgs*>(
      IID_NAVIGATION_COMPLETED_HANDLER, [shared](WebView* sender, NavigationCompletedArgs* args) {
        if (shared->closed) return S_OK;
        UINT64 navigation = 0;
        if (args != nullptr && SUCCEEDED(args->slots->get_navigation_id(args, &navigation)) &&
            !shared->refused.finishes_load(navigation)) {
          return S_OK;
        }
        navigation_completed(*shared->events, shared->id, source_of(sender));
        return S_OK;
      });
  auto on_permission = make_handler<WebView*, PermissionRequestedArgs*>(
      IID_PERMISSION_REQUESTED_HANDLER, [shared](WebView*, PermissionRequestedArgs* args) {
        if (shared->closed || args == nullptr) return S_OK;
        int kind = 0;
        if (FAILED(args->slots->get_permission_kind(args, &kind))) return S_OK;
        auto state = permission_requested(*shared->events, shared->id, kind);
        args->slots->put_state(args, static_cast<int>(state));
        return S_OK;
      });
  auto on_message = make_handler<WebView*, WebMessageArgs*>(
      IID_WEB_MESSAGE_HANDLER,
      [shared](WebView*, WebMessageArgs* args) { return on_web_message(shared, args); });
  auto on_resource = make_handler<WebView*, ResourceRequestedArgs*>(
      IID_RESOURCE_REQUESTED_HANDLER, [shared](WebView*, ResourceRequestedArgs* args) {
        return on_resource_requested(shared, args);
      });

  const std::wstring filter = to_utf16(std::string(fw::LOCAL_ORIGIN) + "/*").value_or(L"");
  WebView* view = webview.get();
  const auto& slots = *view->slots;
  if (FAILED(slots.add_navigation_starting(view, on_starting.get(), &token)) ||
      FAILED(slots.add_content_loading(view, on_loading.get(), &token)) ||
      FAILED(slots.add_navigation_completed(view, on_completed.get(), &token)) ||
      FAILED(slots.add_permission_requested(view, on_permission.get(), &token)) ||
      FAILED(slots.add_web_message_received(view, on_message.get(), &token)) ||
      FAILED(slots.add_web_resource_requested(view, on_resource.get(), &token)) ||
      FAILED(slots.add_web_resource_requested_filter(view, filter.c_str(), RESOURCE_CONTEXT_ALL))) {
    shared->closed = true;
    return fail_closing("the web view's events cannot be subscribed");
  }

  // The channel first, then the framework's scripts in order, each in place before the first
  // navigation.
  std::vector<std::string> scripts{std::string(fw::bridge_channel_script())};
  for (const auto& script : desc.init_scripts) scripts.push_back(script.source);
  for (const auto& script : scripts) {
    auto wide = to_utf16(script);
    auto added = std::make_shared<Answer<WebView>>();
    auto done = make_handler<HRESULT, LPCWSTR>(IID_SCRIPT_ADDED, [added](HRESULT code, LPCWSTR) {
      added->arrived = true;
      added->result = code;
      return S_OK;
    });
    if (!wide || FAILED(slots.add_script_on_document_created(view, wide->c_str(), done.get())) ||
        !pump_until([&] { return added->arrived; }, SCRIPT_LIMIT) || FAILED(added->result)) {
      shared->closed = true;
      return fail_closing("the web view's scripts cannot be added");
    }
  }

  auto first = to_utf16(desc.url);
  if (!first || FAILED(slots.navigate(view, first->c_str()))) {
    shared->closed = true;
    return fail_closing("the web view cannot open " + desc.url);
  }
  return std::unique_ptr<pv::windows::WebView>(
      std::make_unique<View>(std::move(controller), std::move(webview), std::move(shared)));
}

}  // namespace

std::shared_ptr<WebEngine> make_engine(LoadEngine load) {
  return std::make_shared<Engine>(std::move(load));
}

}  // namespace webview2

std::shared_ptr<WebEngine> make_webview2_engine() {
  return webview2::make_engine([] {
    webview2::MachineInstallView machine;
    return webview2::load_engine(machine);
  });
}

}  // namespace pv::windows
