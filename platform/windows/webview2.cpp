// The program's web engine: WebView2 through our own declarations of its COM interfaces
// (webview2/webview2_com.hpp), found without the SDK's loader (webview2/runtime.hpp).
//
// Threads: everything here runs on the main thread, a single-threaded COM apartment, which owns
// the windows. The engine answers on that thread's messages: creation pumps them in a nested
// loop until the engine's callbacks arrive (the backend holds the event loop's tasks back
// meanwhile), while a web view built again after its browser process ended is built from those
// callbacks alone, without waiting. The engine's events reach `PlatformEvents` directly, already
// on the main thread; a page call's reply that arrives on another thread is posted back.

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/framework/app.hpp"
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
  // The body may close the web view, which lets the engine drop the handler: it stays alive
  // until the body returns.
  static HRESULT STDMETHODCALLTYPE invoke(void* self, A a, B b) {
    Unknown::add_ref(self);
    const HRESULT result = (*Unknown::of(self)->body)(a, b);
    Unknown::release(self);
    return result;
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

// ---- Waiting -----------------------------------------------------------------------------------

// Serves this thread's messages until `done`; false on a quit request (which is put back for the
// outer loop). The time limits are the build's own timers, which arrive as messages too.
template <class Done>
bool pump_until(Done done) {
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
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return true;
}

// One-shot timers of this thread. A timer without a window reaches its procedure through
// DispatchMessageW, in the program's loop and in the wait above alike.
std::map<UINT_PTR, std::function<void()>>& timer_tasks() {
  static std::map<UINT_PTR, std::function<void()>> tasks;
  return tasks;
}

void CALLBACK timer_fired(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto found = timer_tasks().find(timer);
  if (found == timer_tasks().end()) return;
  auto task = std::move(found->second);
  timer_tasks().erase(found);
  task();
}

UINT_PTR after(std::chrono::milliseconds delay, std::function<void()> task) {
  const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), &timer_fired);
  if (timer != 0) timer_tasks()[timer] = std::move(task);
  return timer;
}

void cancel_timer(UINT_PTR& timer) {
  if (timer == 0) return;
  KillTimer(nullptr, timer);
  timer_tasks().erase(timer);
  timer = 0;
}

// ---- The web view's state ----------------------------------------------------------------------

// What the engine and its web views share: how to start the engine, and the environment that
// runs (empty before the first creation and after its browser process ended).
struct Runtime {
  LoadEngine load;
  Restarts restarts;
  Limits limits;
  Reloads reloads;
  Ref<Environment> environment;
};

class Build;

// One web view over its life: the set-up it was asked for, and the engine's objects of its
// current build. A build whose browser process ended is replaced by a new one with the same
// set-up; `generation` tells the events of the current build from those of an older one.
struct Session : std::enable_shared_from_this<Session> {
  fw::PlatformEvents* events = nullptr;
  fw::EventLoop* loop = nullptr;
  fw::WindowId id = 0;
  HWND parent = nullptr;
  fw::NativeWindowSpec desc;
  std::shared_ptr<Runtime> runtime;

  Ref<Environment> environment;
  Ref<Controller> controller;
  Ref<WebView> webview;
  unsigned generation = 0;
  unsigned builds = 0;
  RefusedNavigations refused;
  bool closed = false;

  // The size and visibility last asked for, and whether the window moved while no controller
  // was there to hear it: a web view built again takes them when it joins.
  bool visible = true;
  std::optional<RECT> bounds;
  bool moved_unheard = false;

  // Starting again after the browser process ended (see `Restarts`).
  std::shared_ptr<Build> build;
  bool restarting = false;
  int tries = 0;                                    // rebuilds in a row
  std::chrono::steady_clock::time_point opened_at;  // of the current build's web view
  UINT_PTR pause = 0;
  std::string last_error;

  // Loading the page again after its render process failed (see `Reloads`); the current build's.
  struct Unresponsive {
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point last;
  };
  std::optional<Unresponsive> unresponsive;  // the spell of reports going on
  int reloads = 0;                           // in a row
  std::chrono::steady_clock::time_point reloaded_at;
  UINT_PTR reload_pause = 0;
  bool reloads_ended = false;

  bool current(unsigned built) const { return !closed && !restarting && built == generation; }
  void place(Controller* to);
  void process_failed(int kind);
  bool stays_unresponsive();
  void reload(const std::string& why);
  void forget_reloads();
  void restart(std::string why);
  void end(std::string why);
  void try_again();
  void rebuilt(fw::Status status);
  void drop_web_view();
  void close();
};

// Sizes `to` as the window's web view was last asked to be (the window's client area until then),
// shown or hidden as last asked.
void Session::place(Controller* to) {
  RECT client{};
  if (bounds) {
    to->slots->put_bounds(to, *bounds);
  } else if (GetClientRect(parent, &client)) {
    to->slots->put_bounds(to, client);
  }
  to->slots->put_is_visible(to, visible ? TRUE : FALSE);
}

std::string source_of(WebView* webview) {
  LPWSTR source = nullptr;
  if (FAILED(webview->slots->get_source(webview, &source))) return {};
  return take_string(source);
}

void post_reply(const std::shared_ptr<Session>& session, unsigned built, const std::string& json) {
  if (!session->current(built)) return;  // the page that asked is gone
  if (auto wide = to_utf16(json)) {
    session->webview->slots->post_web_message_as_json(session->webview.get(), wide->c_str());
  }
}

HRESULT on_web_message(const std::shared_ptr<Session>& session, unsigned built,
                       WebMessageArgs* args) {
  if (!session->current(built) || args == nullptr) return S_OK;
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
  std::weak_ptr<Session> weak = session;
  fw::deliver_bridge_message(*session->events, session->id, session->desc.label, std::move(sender),
                             text, [weak, built](std::string json) {
                               auto owner = weak.lock();
                               if (!owner) return;
                               if (owner->loop == nullptr || owner->loop->is_main_thread()) {
                                 post_reply(owner, built, json);
                               } else {
                                 owner->loop->post([weak, built, json = std::move(json)] {
                                   if (auto later = weak.lock()) post_reply(later, built, json);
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

HRESULT on_resource_requested(const std::shared_ptr<Session>& session, unsigned built,
                              ResourceRequestedArgs* args) {
  if (!session->current(built) || args == nullptr) return S_OK;
  Ref<WebResourceRequest> request;
  if (FAILED(args->slots->get_request(args, request.put())) || !request) return S_OK;
  LPWSTR uri = nullptr;
  if (FAILED(request->slots->get_uri(request.get(), &uri))) return S_OK;
  auto path = fw::local_request_path(take_string(uri));
  if (!path) return S_OK;  // another origin: the engine's own business

  fw::LocalResponse answer = fw::answer_local_request(*session->events, *path);
  auto reason = to_utf16(answer.reason).value_or(L"");
  auto headers = to_utf16(answer.headers).value_or(L"");
  IStream* body = memory_stream(answer.body);
  if (body == nullptr) return E_OUTOFMEMORY;
  Environment* environment = session->environment.get();
  Ref<WebResourceResponse> response;
  HRESULT made = environment->slots->create_resource_response(
      environment, body, answer.status, reason.c_str(), headers.c_str(), response.put());
  body->Release();
  if (FAILED(made)) return made;
  return args->slots->put_response(args, response.get());
}

// ---- The scale the page is rendered at --------------------------------------------------------
// Runtimes before the third controller version cannot say: the scale then stays unreported.

std::optional<double> read_page_scale(Controller* controller) {
  void* third = nullptr;
  if (controller == nullptr ||
      FAILED(controller->slots->unknown.query_interface(controller, IID_CONTROLLER3, &third))) {
    return std::nullopt;
  }
  Ref<Controller3> version(static_cast<Controller3*>(third));
  double scale = 0;
  if (FAILED(version->slots->get_rasterization_scale(version.get(), &scale))) return std::nullopt;
  return scale;
}

// The engine raises the change when the monitor's scale or the text size changes.
void watch_page_scale(const Ref<Controller>& controller, const std::shared_ptr<Session>& session,
                      unsigned built) {
  auto third = controller.query<Controller3>(IID_CONTROLLER3);
  if (!third) return;
  auto on_changed = make_handler<Controller*, IUnknown*>(
      IID_RASTERIZATION_SCALE_CHANGED_HANDLER, [session, built](Controller* sender, IUnknown*) {
        if (!session->current(built)) return S_OK;
        if (auto scale = read_page_scale(sender)) session->events->page_scale(session->id, *scale);
        return S_OK;
      });
  EventToken token{};
  third->slots->add_rasterization_scale_changed(third.get(), on_changed.get(), &token);
}

// The engine paints its default background from its first frame, before the controller's
// colour is set; it takes that first colour from this variable, as ARGB hex, when it creates a
// controller. Set for this process over any inherited value: the window's transparency is not a
// preference, and the controller is made transparent a moment later in any case.
void start_transparent() {
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"00000000");
}

// ---- Building a web view -----------------------------------------------------------------------

// Builds the session's web view, one answer of the engine at a time: the environment when none
// runs, the controller in the window, its settings and events, the scripts in order, the first
// page. Each step has its time limit; `done` hears once how it ended, unless the build is
// cancelled. Whatever it made is closed again when it fails.
class Build : public std::enable_shared_from_this<Build> {
 public:
  using Done = std::function<void(fw::Status)>;
  Build(std::shared_ptr<Session> session, Done done)
      : session_(std::move(session)), done_(std::move(done)), built_(++session_->builds) {}

  void start() { environment_step(); }
  void cancel() {
    done_ = nullptr;
    fail("cancelled");
  }
  bool finished() const { return finished_; }

  // The browser process of the web view being built ended: its environment is dead, and the
  // build fails once the engine's handler has returned, without waiting out the step's limit.
  void browser_ended() {
    if (finished_) return;
    forget_environment();
    expect(std::chrono::milliseconds(0), failing("the engine's browser process ended"));
  }

 private:
  // Arms the limit of the next answer, which `late` handles; an answer that comes after it, or
  // after the build ended, is dropped. None when no limit can be set: the build has failed.
  std::optional<unsigned> expect(std::chrono::milliseconds limit,
                                 std::function<void(Build&)> late) {
    cancel_timer(watchdog_);
    const unsigned step = ++step_;
    watchdog_ = after(limit, [self = shared_from_this(), step, late = std::move(late)] {
      self->watchdog_ = 0;
      if (self->waiting_for(step)) late(*self);
    });
    if (watchdog_ == 0) {
      fail("the web view cannot be created: its time limit cannot be set");
      return std::nullopt;
    }
    return step;
  }
  static std::function<void(Build&)> failing(std::string message) {
    return [message = std::move(message)](Build& build) { build.fail(message); };
  }
  bool waiting_for(unsigned step) const { return !finished_ && step_ == step; }

  void environment_step() {
    Runtime& runtime = *session_->runtime;
    if (runtime.environment) {
      environment_ = Ref<Environment>(runtime.environment.get());
      environment_->slots->unknown.add_ref(environment_.get());
      controller_step();
      return;
    }
    auto start = runtime.load();
    if (!start) return fail(start.error().message);
    const auto& desc = session_->desc;
    if (desc.webview_transparent) start_transparent();
    std::string joined;
    for (const auto& argument : desc.engine_arguments) {
      if (!joined.empty()) joined += ' ';
      joined += argument;
    }
    auto options = make_options(to_utf16(joined).value_or(L""));
    std::wstring data_folder = desc.profile_folder ? desc.profile_folder->wstring() : L"";
    const auto step = expect(runtime.limits.environment,
                             failing("the Microsoft Edge WebView2 Runtime did not start in time"));
    if (!step) return;
    auto handler = make_handler<HRESULT, Environment*>(
        IID_ENVIRONMENT_CREATED,
        [self = shared_from_this(), step = *step](HRESULT result, Environment* made) {
          if (self->waiting_for(step)) self->on_environment(result, made);
          return S_OK;
        });
    const HRESULT started =
        (*start)(data_folder.empty() ? nullptr : data_folder.c_str(), options.get(), handler.get());
    if (FAILED(started) && waiting_for(*step)) {
      fail("the Microsoft Edge WebView2 Runtime cannot start: " + describe(started));
    }
  }

  void on_environment(HRESULT result, Environment* made) {
    if (FAILED(result) || made == nullptr) {
      return fail("the Microsoft Edge WebView2 Runtime cannot start: " + describe(result));
    }
    made->slots->unknown.add_ref(made);
    environment_ = Ref<Environment>(made);
    made->slots->unknown.add_ref(made);
    session_->runtime->environment = Ref<Environment>(made);
    made_environment_ = true;
    controller_step();
  }

  void controller_step() {
    // An environment that keeps its answer is given up as one that refuses: the next creation
    // starts a new one.
    const auto step = expect(session_->runtime->limits.controller,
                             [](Build& build) { build.on_controller(E_PENDING, nullptr); });
    if (!step) return;
    auto handler = make_handler<HRESULT, Controller*>(
        IID_CONTROLLER_CREATED,
        [self = shared_from_this(), step = *step](HRESULT result, Controller* made) {
          if (self->waiting_for(step)) {
            self->on_controller(result, made);
          } else if (SUCCEEDED(result) && made != nullptr) {
            made->slots->close(made);  // too late: no one takes it
          }
          return S_OK;
        });
    const HRESULT result =
        environment_->slots->create_controller(environment_.get(), session_->parent, handler.get());
    if (FAILED(result) && waiting_for(*step)) on_controller(result, nullptr);
  }

  void on_controller(HRESULT result, Controller* made) {
    if (FAILED(result) || made == nullptr) {
      // Its browser process may have ended, or an update removed its runtime: the next
      // creation starts a new environment.
      forget_environment();
      return fail("the web view cannot be created: " + describe(result));
    }
    made->slots->unknown.add_ref(made);
    controller_ = Ref<Controller>(made);
    if (auto status = configure(); !status) return fail(status.error().message);
    scripts_.push_back(std::string(fw::bridge_channel_script()));
    for (const auto& script : session_->desc.init_scripts) scripts_.push_back(script.source);
    script_step();
  }

  fw::Status configure();

  // The channel first, then the framework's scripts in order, each in place before the first
  // navigation.
  void script_step() {
    if (next_script_ == scripts_.size()) return navigate();
    auto wide = to_utf16(scripts_[next_script_++]);
    if (!wide) return fail("the web view's scripts cannot be added");
    const auto step =
        expect(session_->runtime->limits.script, failing("the web view's scripts cannot be added"));
    if (!step) return;
    auto handler = make_handler<HRESULT, LPCWSTR>(
        IID_SCRIPT_ADDED, [self = shared_from_this(), step = *step](HRESULT result, LPCWSTR) {
          if (!self->waiting_for(step)) return S_OK;
          if (FAILED(result)) {
            self->fail("the web view's scripts cannot be added");
          } else {
            self->script_step();
          }
          return S_OK;
        });
    const HRESULT result = webview_->slots->add_script_on_document_created(
        webview_.get(), wide->c_str(), handler.get());
    if (FAILED(result) && waiting_for(*step)) fail("the web view's scripts cannot be added");
  }

  void navigate() {
    const std::string& url = session_->desc.url;
    auto first = to_utf16(url);
    if (!first || FAILED(webview_->slots->navigate(webview_.get(), first->c_str()))) {
      return fail("the web view cannot open " + url);
    }
    finish();
  }

  void finish() {
    finished_ = true;
    cancel_timer(watchdog_);
    Session& session = *session_;
    session.environment = std::move(environment_);
    session.controller = std::move(controller_);
    session.webview = std::move(webview_);
    session.generation = built_;
    session.opened_at = session.runtime->restarts.now();
    session.refused = RefusedNavigations();
    session.forget_reloads();  // a new page
    // Sizes, visibility and moves asked for while the scripts were added reached no controller.
    Controller* joined = session.controller.get();
    session.place(joined);
    if (std::exchange(session.moved_unheard, false)) {
      joined->slots->notify_parent_window_position_changed(joined);
    }
    deliver({});
  }

  void fail(std::string message) {
    if (finished_) return;
    finished_ = true;
    cancel_timer(watchdog_);
    webview_.reset();
    // Closing drops the engine's references to the handlers subscribed so far.
    if (controller_) controller_->slots->close(controller_.get());
    controller_.reset();
    // An environment that made no web view is not trusted with the next one: its browser
    // process may be the reason.
    if (made_environment_) forget_environment();
    environment_.reset();
    deliver(fw::fail(std::move(message)));
  }

  // The next creation starts a new environment.
  void forget_environment() {
    Runtime& runtime = *session_->runtime;
    if (environment_ && runtime.environment.get() == environment_.get()) {
      runtime.environment.reset();
    }
  }

  void deliver(fw::Status status) {
    auto done = std::move(done_);
    done_ = nullptr;
    session_.reset();  // the session no longer waits for this build
    if (done) done(std::move(status));
  }

  std::shared_ptr<Session> session_;
  Done done_;
  const unsigned built_;
  Ref<Environment> environment_;
  Ref<Controller> controller_;
  Ref<WebView> webview_;
  std::vector<std::string> scripts_;
  std::size_t next_script_ = 0;
  UINT_PTR watchdog_ = 0;
  unsigned step_ = 0;
  bool made_environment_ = false;
  bool finished_ = false;
};

fw::Status Build::configure() {
  Controller* controller = controller_.get();
  if (FAILED(controller->slots->get_webview(controller, webview_.put())) || !webview_) {
    return fw::fail("the web view cannot be reached");
  }
  const auto& desc = session_->desc;

  // Settings: scripts and the message channel on; developer tools and every kind of zoom off.
  Ref<Settings> settings;
  if (FAILED(webview_->slots->get_settings(webview_.get(), settings.put())) || !settings) {
    return fw::fail("the web view's settings cannot be read");
  }
  settings->slots->put_is_script_enabled(settings.get(), TRUE);
  settings->slots->put_is_web_message_enabled(settings.get(), TRUE);
  settings->slots->put_are_dev_tools_enabled(settings.get(), FALSE);
  settings->slots->put_is_zoom_control_enabled(settings.get(), FALSE);
  if (auto fifth = settings.query<Settings>(IID_SETTINGS5)) {
    fifth->slots->put_is_pinch_zoom_enabled(fifth.get(), FALSE);
  }

  if (desc.webview_transparent) {
    if (auto second = controller_.query<Controller>(IID_CONTROLLER2)) {
      second->slots->put_default_background_color(second.get(), Color{0, 0, 0, 0});
    }
  }
  session_->place(controller);
  if (desc.webview_focus) controller->slots->move_focus(controller, MOVE_FOCUS_PROGRAMMATIC);

  const std::shared_ptr<Session>& session = session_;
  const unsigned built = built_;
  auto on_starting = make_handler<WebView*, NavigationStartingArgs*>(
      IID_NAVIGATION_STARTING_HANDLER, [session, built](WebView*, NavigationStartingArgs* args) {
        if (!session->current(built) || args == nullptr) return S_OK;
        LPWSTR uri = nullptr;
        if (FAILED(args->slots->get_uri(args, &uri))) return S_OK;
        if (cancel_navigation(*session->events, session->id, take_string(uri))) {
          args->slots->put_cancel(args, TRUE);
          UINT64 navigation = 0;
          if (SUCCEEDED(args->slots->get_navigation_id(args, &navigation))) {
            session->refused.refused(navigation);
          }
        }
        return S_OK;
      });
  auto on_loading = make_handler<WebView*, IUnknown*>(
      IID_CONTENT_LOADING_HANDLER, [session, built](WebView* sender, IUnknown*) {
        if (session->current(built)) {
          content_loading(*session->events, session->id, source_of(sender));
        }
        return S_OK;
      });
  auto on_completed = make_handler<WebView*, NavigationCompletedArgs*>(
      IID_NAVIGATION_COMPLETED_HANDLER,
      [session, built](WebView* sender, NavigationCompletedArgs* args) {
        if (!session->current(built)) return S_OK;
        UINT64 navigation = 0;
        if (args != nullptr && SUCCEEDED(args->slots->get_navigation_id(args, &navigation)) &&
            !session->refused.finishes_load(navigation)) {
          return S_OK;
        }
        session->unresponsive.reset();  // the page answered
        navigation_completed(*session->events, session->id, source_of(sender));
        return S_OK;
      });
  auto on_permission = make_handler<WebView*, PermissionRequestedArgs*>(
      IID_PERMISSION_REQUESTED_HANDLER, [session, built](WebView*, PermissionRequestedArgs* args) {
        if (!session->current(built) || args == nullptr) return S_OK;
        int kind = 0;
        if (FAILED(args->slots->get_permission_kind(args, &kind))) return S_OK;
        auto state = permission_requested(*session->events, session->id, kind);
        args->slots->put_state(args, static_cast<int>(state));
        return S_OK;
      });
  auto on_message = make_handler<WebView*, WebMessageArgs*>(
      IID_WEB_MESSAGE_HANDLER, [session, built](WebView*, WebMessageArgs* args) {
        return on_web_message(session, built, args);
      });
  auto on_resource = make_handler<WebView*, ResourceRequestedArgs*>(
      IID_RESOURCE_REQUESTED_HANDLER, [session, built](WebView*, ResourceRequestedArgs* args) {
        return on_resource_requested(session, built, args);
      });
  auto on_failed = make_handler<WebView*, ProcessFailedArgs*>(
      IID_PROCESS_FAILED_HANDLER,
      [session, built, weak = weak_from_this()](WebView*, ProcessFailedArgs* args) {
        int kind = 0;
        if (args == nullptr || FAILED(args->slots->get_process_failed_kind(args, &kind))) {
          return S_OK;
        }
        if (session->current(built)) {
          session->process_failed(kind);
        } else if (kind == PROCESS_FAILED_BROWSER_EXITED) {
          if (auto building = weak.lock()) building->browser_ended();
        }
        return S_OK;
      });

  const std::wstring filter = to_utf16(std::string(fw::LOCAL_ORIGIN) + "/*").value_or(L"");
  WebView* view = webview_.get();
  const auto& slots = *view->slots;
  EventToken token{};
  if (FAILED(slots.add_navigation_starting(view, on_starting.get(), &token)) ||
      FAILED(slots.add_content_loading(view, on_loading.get(), &token)) ||
      FAILED(slots.add_navigation_completed(view, on_completed.get(), &token)) ||
      FAILED(slots.add_permission_requested(view, on_permission.get(), &token)) ||
      FAILED(slots.add_web_message_received(view, on_message.get(), &token)) ||
      FAILED(slots.add_web_resource_requested(view, on_resource.get(), &token)) ||
      FAILED(slots.add_process_failed(view, on_failed.get(), &token)) ||
      FAILED(slots.add_web_resource_requested_filter(view, filter.c_str(), RESOURCE_CONTEXT_ALL))) {
    return fw::fail("the web view's events cannot be subscribed");
  }
  watch_page_scale(controller_, session, built);
  return {};
}

// ---- Engine failures ---------------------------------------------------------------------------

// As the engine's documentation recommends: a page whose renderer ended or hangs is loaded
// again; a browser process that ended takes its web views with it, so a new environment and a
// new web view take their place. The engine itself brings back every other process.
void Session::process_failed(int kind) {
  switch (kind) {
    case PROCESS_FAILED_RENDER_EXITED:
      reload("the page's render process ended");
      break;
    case PROCESS_FAILED_RENDER_UNRESPONSIVE:
      // A busy system makes a page slow, not lost: what the user is typing stays unless the
      // page keeps not answering.
      if (stays_unresponsive()) reload("the page stopped responding");
      break;
    case PROCESS_FAILED_BROWSER_EXITED:
      // A web view that stayed up is no rebuild in a row, whatever its pages did.
      if (runtime->restarts.now() - opened_at >= runtime->restarts.settled) tries = 0;
      // After this handler has returned: the engine's samples warn against closing the web view
      // or serving messages inside it. The dead build's events go unheard meanwhile.
      restarting = true;
      cancel_timer(reload_pause);
      loop->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->restart("the engine's browser process ended");
      });
      break;
    default:
      break;
  }
}

// Whether this report of an unresponsive page ends a spell long enough to reload it.
bool Session::stays_unresponsive() {
  const Reloads& rules = runtime->reloads;
  const auto now = rules.now();
  if (!unresponsive || now - unresponsive->last > rules.report_gap) {
    unresponsive = Unresponsive{now, now};
    return false;  // one report is never enough
  }
  unresponsive->last = now;
  return now - unresponsive->since >= rules.unresponsive;
}

void Session::reload(const std::string& why) {
  unresponsive.reset();
  if (reload_pause != 0 || reloads_ended) return;  // one reload at a time, none after the last
  const Reloads& rules = runtime->reloads;
  if (rules.now() - reloaded_at >= rules.settled) reloads = 0;  // the last page stayed up
  if (reloads >= rules.tries) {
    // The widget stays, without its page, until it is started again.
    reloads_ended = true;
    fw::print_error("the page cannot be loaded again: " + why);
    return;
  }
  const auto pause_for = rules.pause * (1LL << std::min(reloads, 20));
  ++reloads;
  reload_pause = after(pause_for, [weak = weak_from_this(), built = generation] {
    auto self = weak.lock();
    if (!self) return;
    self->reload_pause = 0;
    if (!self->current(built)) return;
    self->reloaded_at = self->runtime->reloads.now();
    self->webview->slots->reload(self->webview.get());
  });
  if (reload_pause == 0) {
    reloads_ended = true;
    fw::print_error("the page cannot be loaded again: the pause before it cannot be set");
  }
}

void Session::forget_reloads() {
  cancel_timer(reload_pause);
  unresponsive.reset();
  reloads = 0;
  reloads_ended = false;
}

void Session::drop_web_view() {
  // Out of the session before it closes: the engine may serve window messages inside Close,
  // and the moves, sizes and visibility they bring must not reach a closing controller.
  Ref<Controller> closing = std::move(controller);
  webview.reset();
  environment.reset();
  // Closing drops the engine's references to this build's handlers.
  if (closing) closing->slots->close(closing.get());
}

void Session::restart(std::string why) {
  if (closed) return;
  restarting = true;
  last_error = std::move(why);
  forget_reloads();
  // The environment died with its browser process: no web view is made from it again.
  if (runtime->environment.get() == environment.get()) runtime->environment.reset();
  drop_web_view();
  if (closed) return;  // the window closed while the engine did
  if (tries >= runtime->restarts.tries) return end(last_error);
  pause = after(runtime->restarts.pause, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->pause = 0;
      self->try_again();
    }
  });
  if (pause == 0) end("the pause before starting again cannot be set");
}

// A runtime that fails every time: the program ends as when the engine cannot start.
void Session::end(std::string why) {
  closed = true;
  fw::print_error("the web view cannot be started again: " + why);
  if (loop != nullptr) loop->request_exit(1);
}

void Session::try_again() {
  if (closed) return;
  ++tries;
  build = std::make_shared<Build>(shared_from_this(), [weak = weak_from_this()](fw::Status done) {
    if (auto self = weak.lock()) self->rebuilt(std::move(done));
  });
  build->start();
}

void Session::rebuilt(fw::Status status) {
  build.reset();
  if (status) {
    restarting = false;
    return;
  }
  // Counted as one more failure in a row: the pause, then another try, or the end.
  restarting = false;
  restart(status.error().message);
}

void Session::close() {
  if (closed && !controller) return;
  closed = true;
  cancel_timer(pause);
  cancel_timer(reload_pause);
  if (build) {
    auto cancelled = std::move(build);
    cancelled->cancel();
  }
  drop_web_view();
}

class View final : public pv::windows::WebView {
 public:
  explicit View(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~View() override { session_->close(); }

  fw::Status eval_script(const std::string& script) override {
    if (session_->closed) return fw::fail("the web view is closed");
    if (!session_->webview || session_->restarting) {
      return fw::fail("the web view is starting again");
    }
    auto wide = to_utf16(script);
    if (!wide) return fw::fail("the script is not valid UTF-8");
    auto ignore =
        make_handler<HRESULT, LPCWSTR>(IID_SCRIPT_EXECUTED, [](HRESULT, LPCWSTR) { return S_OK; });
    auto* webview = session_->webview.get();
    const HRESULT result = webview->slots->execute_script(webview, wide->c_str(), ignore.get());
    if (FAILED(result)) return fw::fail("the script cannot be run: " + describe(result));
    return {};
  }

  void resize(std::uint32_t width, std::uint32_t height) override {
    RECT bounds{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    session_->bounds = bounds;
    if (Controller* controller = session_->controller.get()) {
      controller->slots->put_bounds(controller, bounds);
    }
  }

  void set_visible(bool visible) override {
    session_->visible = visible;
    if (Controller* controller = session_->controller.get()) {
      controller->slots->put_is_visible(controller, visible ? TRUE : FALSE);
    }
  }

  std::optional<double> rasterization_scale() override {
    if (session_->closed) return std::nullopt;
    return read_page_scale(session_->controller.get());
  }

  void parent_moved() override {
    if (Controller* controller = session_->controller.get()) {
      controller->slots->notify_parent_window_position_changed(controller);
    } else {
      session_->moved_unheard = true;
    }
  }

 private:
  std::shared_ptr<Session> session_;
};

class Engine final : public WebEngine {
 public:
  Engine(LoadEngine load, Restarts restarts, Limits limits, Reloads reloads)
      : runtime_(std::make_shared<Runtime>()) {
    runtime_->load = std::move(load);
    runtime_->restarts = std::move(restarts);
    runtime_->limits = limits;
    runtime_->reloads = std::move(reloads);
  }

  void attach(fw::PlatformEvents& events, fw::EventLoop& loop) override {
    events_ = &events;
    loop_ = &loop;
  }

  fw::Result<std::unique_ptr<pv::windows::WebView>> create(
      fw::WindowId id, std::uintptr_t parent, const fw::NativeWindowSpec& desc) override;

 private:
  std::shared_ptr<Runtime> runtime_;
  fw::PlatformEvents* events_ = nullptr;
  fw::EventLoop* loop_ = nullptr;
};

fw::Result<std::unique_ptr<pv::windows::WebView>> Engine::create(fw::WindowId id,
                                                                 std::uintptr_t parent,
                                                                 const fw::NativeWindowSpec& desc) {
  if (events_ == nullptr) return fw::fail("the web engine is not attached");
  // The engine lives in the window's thread, which must be a single-threaded apartment.
  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == RPC_E_CHANGED_MODE) {
    return fw::fail("the web view needs a single-threaded COM apartment on the main thread");
  }
  auto session = std::make_shared<Session>();
  session->events = events_;
  session->loop = loop_;
  session->id = id;
  session->parent = reinterpret_cast<HWND>(parent);
  session->desc = desc;
  session->runtime = runtime_;

  std::optional<fw::Status> outcome;
  auto build = std::make_shared<Build>(session, [&outcome](fw::Status done) { outcome = done; });
  build->start();
  if (!pump_until([&] { return outcome.has_value(); })) {
    build->cancel();
    return fw::fail("the web view cannot be created: the program is ending");
  }
  if (!*outcome) return std::unexpected(outcome->error());
  return std::unique_ptr<pv::windows::WebView>(std::make_unique<View>(std::move(session)));
}

}  // namespace

std::shared_ptr<WebEngine> make_engine(LoadEngine load, Restarts restarts, Limits limits,
                                       Reloads reloads) {
  return std::make_shared<Engine>(std::move(load), std::move(restarts), limits, std::move(reloads));
}

}  // namespace webview2

std::shared_ptr<WebEngine> make_webview2_engine() {
  return webview2::make_engine([] {
    webview2::MachineInstallView machine;
    return webview2::load_engine(machine);
  });
}

}  // namespace pv::windows
