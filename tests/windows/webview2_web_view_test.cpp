// The web view over an engine that this test plays, through the same declared interfaces the
// runtime implements: how creation sets the web view up, how the engine's events reach the
// framework and its answers go back, how the web view comes back when an engine process fails,
// and that every reference the program takes on the engine's objects is given back. The engine
// answers asynchronously, on this thread's messages, as the runtime does, so creation's wait for
// it runs for real.

// The test support's headers come before <windows.h>, whose macros would rewrite their constants.
// clang-format off
#include "support/live_widget.hpp"

#include <windows.h>
// clang-format on

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/framework/event_loop.hpp"
#include "platform/framework/web_message.hpp"
#include "platform/windows/backend.hpp"
#include "platform/windows/webview2/runtime.hpp"

// The slots of methods the web view never calls stay empty in the fakes' tables.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pv::test {
namespace {

namespace wv = windows::webview2;
using nlohmann::json;
using ::testing::Each;

// ---- Answering later, on this thread's messages ------------------------------------------------

std::vector<std::function<void()>>& later_queue() {
  static std::vector<std::function<void()>> queue;
  return queue;
}

void CALLBACK run_later(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto due = std::move(later_queue());
  later_queue().clear();
  for (auto& task : due) task();
}

void later(std::function<void()> task) {
  later_queue().push_back(std::move(task));
  SetTimer(nullptr, 0, 0, &run_later);
}

std::wstring taken(LPWSTR text) {
  std::wstring out = text == nullptr ? L"" : text;
  CoTaskMemFree(text);
  return out;
}

LPWSTR handed_out(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// ---- The engine's objects, as this test plays them ---------------------------------------------

// IUnknown of a fake that the test owns. It counts the references the program holds on it (the
// test's own is not counted, so every count starts at 0), and a release too many fails the test.
template <class Fake, class Face, const GUID&... Iids>
struct Counted {
  static LONG& count(Face* self) { return reinterpret_cast<Fake*>(self)->references; }
  static HRESULT STDMETHODCALLTYPE query(Face* self, REFIID iid, void** out) {
    if (iid == wv::IID_UNKNOWN || ((iid == Iids) || ...)) {
      *out = self;
      add_ref(self);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Face* self) { return static_cast<ULONG>(++count(self)); }
  static ULONG STDMETHODCALLTYPE release(Face* self) {
    if (count(self) == 0) {
      ADD_FAILURE() << "an engine object released once more than it was taken";
      return 0;
    }
    return static_cast<ULONG>(--count(self));
  }
  static constexpr wv::UnknownSlots<Face> SLOTS{&query, &add_ref, &release};
};

template <class Fake, class Face>
Fake* fake_of(Face* face) {
  return reinterpret_cast<Fake*>(face);
}

// An object the engine hands out through an out-parameter carries a reference for the caller.
template <class Face>
Face* hand_out(Face* face) {
  face->slots->unknown.add_ref(face);
  return face;
}

// The engine's hold on one of the program's handlers: taken when the handler is handed over,
// given back when the engine is done with it. The release answers what the program still holds.
template <class H>
void keep(H* handler) {
  handler->slots->unknown.add_ref(handler);
}
template <class H>
ULONG let_go(H* handler) {
  return handler->slots->unknown.release(handler);
}

// What the program still held of each completion handler once the engine let it go: all 0.
std::vector<ULONG>& completions_left() {
  static std::vector<ULONG> left;
  return left;
}

// The step of creation whose answer the engine holds back ("environment", "controller",
// "script"), and the answers held back.
std::string& unanswered() {
  static std::string step;
  return step;
}
std::vector<std::function<void()>>& held_back() {
  static std::vector<std::function<void()>> answers;
  return answers;
}

template <class H, class... Args>
void answer_later(const std::string& step, H* done, Args... args) {
  keep(done);
  auto answer = [done, args...] {
    done->slots->invoke(done, args...);
    completions_left().push_back(let_go(done));
  };
  if (unanswered() == step) {
    held_back().push_back(std::move(answer));
  } else {
    later(std::move(answer));
  }
}

struct FakeSettings {
  wv::Settings face{&TABLE};
  LONG references = 0;
  BOOL script = TRUE, web_message = TRUE, dev_tools = TRUE, zoom = TRUE, pinch = TRUE;

  static HRESULT STDMETHODCALLTYPE put_script(wv::Settings* s, BOOL v) {
    return fake_of<FakeSettings>(s)->script = v, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_web_message(wv::Settings* s, BOOL v) {
    return fake_of<FakeSettings>(s)->web_message = v, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_dev_tools(wv::Settings* s, BOOL v) {
    return fake_of<FakeSettings>(s)->dev_tools = v, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_zoom(wv::Settings* s, BOOL v) {
    return fake_of<FakeSettings>(s)->zoom = v, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_pinch(wv::Settings* s, BOOL v) {
    return fake_of<FakeSettings>(s)->pinch = v, S_OK;
  }
  static constexpr wv::SettingsSlots TABLE{
      .unknown = Counted<FakeSettings, wv::Settings, wv::IID_SETTINGS, wv::IID_SETTINGS5>::SLOTS,
      .put_is_script_enabled = &put_script,
      .put_is_web_message_enabled = &put_web_message,
      .put_are_dev_tools_enabled = &put_dev_tools,
      .put_is_zoom_control_enabled = &put_zoom,
      .put_is_pinch_zoom_enabled = &put_pinch};
};

struct FakeWebView {
  wv::WebView face{&TABLE};
  LONG references = 0;
  FakeSettings settings;
  std::wstring source = L"http://pinvale.localhost/";
  std::vector<std::wstring> scripts;
  HRESULT script_result = S_OK;
  std::optional<std::wstring> navigated;
  std::size_t scripts_when_navigated = 0;
  std::vector<std::wstring> executed;
  std::vector<std::wstring> posted;
  std::wstring filter;
  int filter_context = -1;
  int reloads = 0;
  wv::NavigationStartingHandler* starting = nullptr;
  wv::ContentLoadingHandler* loading = nullptr;
  wv::NavigationCompletedHandler* completed = nullptr;
  wv::PermissionRequestedHandler* permission = nullptr;
  wv::WebMessageHandler* message = nullptr;
  wv::ResourceRequestedHandler* resource = nullptr;
  wv::ProcessFailedHandler* failed = nullptr;
  // What the program still held of each event handler when the engine let go of them.
  std::vector<ULONG> handlers_left;

  // Closing: the engine drops its references to the event handlers.
  void let_go_of_handlers() {
    auto drop = [&](auto*& handler) {
      if (handler != nullptr) handlers_left.push_back(let_go(handler));
    };
    drop(starting);
    drop(loading);
    drop(completed);
    drop(permission);
    drop(message);
    drop(resource);
    drop(failed);
  }

  static FakeWebView* of(wv::WebView* w) { return fake_of<FakeWebView>(w); }
  static HRESULT STDMETHODCALLTYPE get_settings(wv::WebView* w, wv::Settings** out) {
    *out = hand_out(&of(w)->settings.face);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_source(wv::WebView* w, LPWSTR* out) {
    *out = handed_out(of(w)->source);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE navigate(wv::WebView* w, LPCWSTR url) {
    of(w)->navigated = url;
    of(w)->scripts_when_navigated = of(w)->scripts.size();
    return S_OK;
  }
  template <class H, H* FakeWebView::*Slot>
  static HRESULT STDMETHODCALLTYPE add(wv::WebView* w, H* handler, wv::EventToken* token) {
    keep(handler);
    of(w)->*Slot = handler;
    token->value = 1;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_script(wv::WebView* w, LPCWSTR script,
                                              wv::ScriptAdded* done) {
    of(w)->scripts.push_back(script);
    answer_later("script", done, of(w)->script_result, static_cast<LPCWSTR>(L"id"));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE execute(wv::WebView* w, LPCWSTR script,
                                           wv::ScriptExecuted* done) {
    of(w)->executed.push_back(script);
    answer_later("execute", done, S_OK, static_cast<LPCWSTR>(L"null"));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE reload(wv::WebView* w) { return ++of(w)->reloads, S_OK; }
  static HRESULT STDMETHODCALLTYPE post_json(wv::WebView* w, LPCWSTR text) {
    of(w)->posted.push_back(text);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_filter(wv::WebView* w, LPCWSTR uri, int context) {
    of(w)->filter = uri;
    of(w)->filter_context = context;
    return S_OK;
  }
  static constexpr wv::WebViewSlots TABLE{
      .unknown = Counted<FakeWebView, wv::WebView, wv::IID_WEBVIEW>::SLOTS,
      .get_settings = &get_settings,
      .get_source = &get_source,
      .navigate = &navigate,
      .add_navigation_starting = &add<wv::NavigationStartingHandler, &FakeWebView::starting>,
      .add_content_loading = &add<wv::ContentLoadingHandler, &FakeWebView::loading>,
      .add_navigation_completed = &add<wv::NavigationCompletedHandler, &FakeWebView::completed>,
      .add_permission_requested = &add<wv::PermissionRequestedHandler, &FakeWebView::permission>,
      .add_process_failed = &add<wv::ProcessFailedHandler, &FakeWebView::failed>,
      .add_script_on_document_created = &add_script,
      .execute_script = &execute,
      .reload = &reload,
      .post_web_message_as_json = &post_json,
      .add_web_message_received = &add<wv::WebMessageHandler, &FakeWebView::message>,
      .add_web_resource_requested = &add<wv::ResourceRequestedHandler, &FakeWebView::resource>,
      .add_web_resource_requested_filter = &add_filter};
};

struct FakeController {
  wv::Controller face{&TABLE.first_and_second};
  LONG references = 0;
  FakeWebView webview;
  BOOL visible = TRUE;
  RECT bounds{};
  int focus_moves = 0;
  int moves_told = 0;
  bool closed = false;
  // The engine serves the thread's messages while it closes; calls that reach the controller
  // meanwhile or after are counted.
  std::function<void()> while_closing;
  bool closing = false;
  int touched_closing = 0;
  std::optional<wv::Color> background;
  // The third version: an older runtime's controller does not have it.
  bool third_version = true;
  double scale = 1.0;
  wv::RasterizationScaleChangedHandler* scale_changed = nullptr;
  std::optional<ULONG> scale_handler_left;  // what the program still held of it at closing

  template <class Face>
  static FakeController* of(Face* c) {
    return fake_of<FakeController>(c);
  }
  using Unknown = Counted<FakeController, wv::Controller, wv::IID_CONTROLLER, wv::IID_CONTROLLER2,
                          wv::IID_CONTROLLER3>;
  static HRESULT STDMETHODCALLTYPE query(wv::Controller* c, REFIID iid, void** out) {
    if (iid == wv::IID_CONTROLLER3 && !of(c)->third_version) return *out = nullptr, E_NOINTERFACE;
    return Unknown::query(c, iid, out);
  }
  // The controller as a call reaches it.
  static FakeController& called(wv::Controller* c) {
    if (of(c)->closing || of(c)->closed) ++of(c)->touched_closing;
    return *of(c);
  }
  static HRESULT STDMETHODCALLTYPE put_visible(wv::Controller* c, BOOL v) {
    return called(c).visible = v, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_bounds(wv::Controller* c, RECT r) {
    return called(c).bounds = r, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE move_focus(wv::Controller* c, int) {
    return ++called(c).focus_moves, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE parent_moved(wv::Controller* c) {
    return ++called(c).moves_told, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE close(wv::Controller* c) {
    FakeController& self = *of(c);
    self.closing = true;
    if (auto serve = std::exchange(self.while_closing, nullptr)) serve();
    if (!self.closed) {
      self.webview.let_go_of_handlers();
      if (self.scale_changed != nullptr) self.scale_handler_left = let_go(self.scale_changed);
    }
    return self.closed = true, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_webview(wv::Controller* c, wv::WebView** out) {
    *out = hand_out(&of(c)->webview.face);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_background(wv::Controller* c, wv::Color color) {
    return of(c)->background = color, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_scale(wv::Controller3* c, double* out) {
    return *out = of(c)->scale, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_scale_changed(wv::Controller3* c,
                                                     wv::RasterizationScaleChangedHandler* handler,
                                                     wv::EventToken* token) {
    keep(handler);
    of(c)->scale_changed = handler;
    token->value = 1;
    return S_OK;
  }
  // One table for the three versions, each extending the one before.
  struct Slots {
    wv::ControllerSlots first_and_second;
    decltype(wv::Controller3Slots::get_rasterization_scale) get_rasterization_scale;
    wv::Slot put_rasterization_scale;
    wv::Slot get_should_detect_monitor_scale_changes;
    wv::Slot put_should_detect_monitor_scale_changes;
    decltype(wv::Controller3Slots::add_rasterization_scale_changed) add_rasterization_scale_changed;
    wv::Slot remove_rasterization_scale_changed;
    wv::Slot get_bounds_mode;
    wv::Slot put_bounds_mode;
  };
  static constexpr Slots TABLE{
      .first_and_second = {.unknown = {&query, &Unknown::add_ref, &Unknown::release},
                           .put_is_visible = &put_visible,
                           .put_bounds = &put_bounds,
                           .move_focus = &move_focus,
                           .notify_parent_window_position_changed = &parent_moved,
                           .close = &close,
                           .get_webview = &get_webview,
                           .put_default_background_color = &put_background},
      .get_rasterization_scale = &get_scale,
      .add_rasterization_scale_changed = &add_scale_changed};
};
static_assert(offsetof(FakeController::Slots, get_rasterization_scale) ==
              offsetof(wv::Controller3Slots, get_rasterization_scale));
static_assert(offsetof(FakeController::Slots, add_rasterization_scale_changed) ==
              offsetof(wv::Controller3Slots, add_rasterization_scale_changed));
static_assert(sizeof(FakeController::Slots) == sizeof(wv::Controller3Slots));

struct Response {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

struct FakeResponse {
  wv::WebResourceResponse face{&TABLE};
  LONG references = 0;
  Response response;
  static constexpr wv::WebResourceResponseSlots TABLE{
      Counted<FakeResponse, wv::WebResourceResponse, wv::IID_RESOURCE_RESPONSE>::SLOTS};
};

// One environment; each controller it makes is a new one, with its own web view.
struct FakeEnvironment {
  wv::Environment face{&TABLE};
  LONG references = 0;
  std::deque<std::unique_ptr<FakeController>> controllers;
  HRESULT controller_result = S_OK;
  std::function<void()> while_creating;  // runs when a controller is asked for
  HWND parent = nullptr;
  std::vector<std::unique_ptr<FakeResponse>> responses;

  static FakeEnvironment* of(wv::Environment* e) { return fake_of<FakeEnvironment>(e); }
  static HRESULT STDMETHODCALLTYPE create_controller(wv::Environment* e, HWND parent,
                                                     wv::ControllerCreated* done) {
    FakeEnvironment& self = *of(e);
    self.parent = parent;
    wv::Controller* made = nullptr;
    if (SUCCEEDED(self.controller_result)) {
      self.controllers.push_back(std::make_unique<FakeController>());
      made = &self.controllers.back()->face;
    }
    if (self.while_creating) self.while_creating();
    answer_later("controller", done, self.controller_result, made);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE create_response(wv::Environment* e, IStream* content, int status,
                                                   LPCWSTR reason, LPCWSTR headers,
                                                   wv::WebResourceResponse** out) {
    auto made = std::make_unique<FakeResponse>();
    made->response = {status, reason, headers, {}};
    LARGE_INTEGER start{};
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[256];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) {
      made->response.body.append(buffer, got);
    }
    *out = hand_out(&made->face);
    of(e)->responses.push_back(std::move(made));
    return S_OK;
  }
  static constexpr wv::EnvironmentSlots TABLE{
      Counted<FakeEnvironment, wv::Environment, wv::IID_ENVIRONMENT>::SLOTS, &create_controller,
      &create_response};
};

// ---- Event arguments the test hands to the web view's handlers --------------------------------

struct StartingArgs {
  wv::NavigationStartingArgs face{&TABLE};
  LONG references = 0;
  std::wstring uri;
  UINT64 id = 0;
  BOOL cancel = FALSE;
  static StartingArgs* of(wv::NavigationStartingArgs* a) { return fake_of<StartingArgs>(a); }
  static HRESULT STDMETHODCALLTYPE get_uri(wv::NavigationStartingArgs* a, LPWSTR* out) {
    return *out = handed_out(of(a)->uri), S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_cancel(wv::NavigationStartingArgs* a, BOOL v) {
    return of(a)->cancel = v, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_id(wv::NavigationStartingArgs* a, UINT64* out) {
    return *out = of(a)->id, S_OK;
  }
  static constexpr wv::NavigationStartingArgsSlots TABLE{
      .unknown = Counted<StartingArgs, wv::NavigationStartingArgs,
                         wv::IID_NAVIGATION_STARTING_ARGS>::SLOTS,
      .get_uri = &get_uri,
      .put_cancel = &put_cancel,
      .get_navigation_id = &get_id};
};

struct CompletedArgs {
  wv::NavigationCompletedArgs face{&TABLE};
  LONG references = 0;
  UINT64 id = 0;
  static HRESULT STDMETHODCALLTYPE get_id(wv::NavigationCompletedArgs* a, UINT64* out) {
    return *out = fake_of<CompletedArgs>(a)->id, S_OK;
  }
  static constexpr wv::NavigationCompletedArgsSlots TABLE{
      .unknown = Counted<CompletedArgs, wv::NavigationCompletedArgs,
                         wv::IID_NAVIGATION_COMPLETED_ARGS>::SLOTS,
      .get_navigation_id = &get_id};
};

struct PermissionArgs {
  wv::PermissionRequestedArgs face{&TABLE};
  LONG references = 0;
  int kind = 0;
  int state = -1;
  static PermissionArgs* of(wv::PermissionRequestedArgs* a) { return fake_of<PermissionArgs>(a); }
  static HRESULT STDMETHODCALLTYPE get_kind(wv::PermissionRequestedArgs* a, int* out) {
    return *out = of(a)->kind, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_state(wv::PermissionRequestedArgs* a, int v) {
    return of(a)->state = v, S_OK;
  }
  static constexpr wv::PermissionRequestedArgsSlots TABLE{
      .unknown = Counted<PermissionArgs, wv::PermissionRequestedArgs,
                         wv::IID_PERMISSION_REQUESTED_ARGS>::SLOTS,
      .get_permission_kind = &get_kind,
      .put_state = &put_state};
};

struct MessageArgs {
  wv::WebMessageArgs face{&TABLE};
  LONG references = 0;
  std::wstring source;
  std::optional<std::wstring> text;  // none: the page posted something other than a text
  static MessageArgs* of(wv::WebMessageArgs* a) { return fake_of<MessageArgs>(a); }
  static HRESULT STDMETHODCALLTYPE get_source(wv::WebMessageArgs* a, LPWSTR* out) {
    return *out = handed_out(of(a)->source), S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_text(wv::WebMessageArgs* a, LPWSTR* out) {
    if (!of(a)->text) return *out = nullptr, E_INVALIDARG;
    return *out = handed_out(*of(a)->text), S_OK;
  }
  static constexpr wv::WebMessageArgsSlots TABLE{
      .unknown = Counted<MessageArgs, wv::WebMessageArgs, wv::IID_WEB_MESSAGE_ARGS>::SLOTS,
      .get_source = &get_source,
      .try_get_web_message_as_string = &get_text};
};

struct ResourceArgs {
  struct Request {
    wv::WebResourceRequest face{&TABLE};
    LONG references = 0;
    std::wstring uri;
    static HRESULT STDMETHODCALLTYPE get_uri(wv::WebResourceRequest* r, LPWSTR* out) {
      return *out = handed_out(fake_of<Request>(r)->uri), S_OK;
    }
    static constexpr wv::WebResourceRequestSlots TABLE{
        Counted<Request, wv::WebResourceRequest, wv::IID_RESOURCE_REQUEST>::SLOTS, &get_uri};
  };
  wv::ResourceRequestedArgs face{&TABLE};
  LONG references = 0;
  Request request;
  wv::WebResourceResponse* response = nullptr;
  // The engine is done with the request: it lets go of the response it was given.
  ~ResourceArgs() {
    if (response != nullptr) let_go(response);
  }
  static ResourceArgs* of(wv::ResourceRequestedArgs* a) { return fake_of<ResourceArgs>(a); }
  static HRESULT STDMETHODCALLTYPE get_request(wv::ResourceRequestedArgs* a,
                                               wv::WebResourceRequest** out) {
    return *out = hand_out(&of(a)->request.face), S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_response(wv::ResourceRequestedArgs* a,
                                                wv::WebResourceResponse* r) {
    keep(r);
    return of(a)->response = r, S_OK;
  }
  static constexpr wv::ResourceRequestedArgsSlots TABLE{
      .unknown =
          Counted<ResourceArgs, wv::ResourceRequestedArgs, wv::IID_RESOURCE_REQUESTED_ARGS>::SLOTS,
      .get_request = &get_request,
      .put_response = &put_response};
};

struct FailedArgs {
  wv::ProcessFailedArgs face{&TABLE};
  LONG references = 0;
  int kind = 0;
  static HRESULT STDMETHODCALLTYPE get_kind(wv::ProcessFailedArgs* a, int* out) {
    return *out = fake_of<FailedArgs>(a)->kind, S_OK;
  }
  static constexpr wv::ProcessFailedArgsSlots TABLE{
      .unknown = Counted<FailedArgs, wv::ProcessFailedArgs, wv::IID_PROCESS_FAILED_ARGS>::SLOTS,
      .get_process_failed_kind = &get_kind};
};

// ---- The framework's side -----------------------------------------------------------------------

// What `act` writes to the process's error output.
std::string error_output_of(const std::function<void()>& act) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path log =
      std::filesystem::path(temp) / (L"pv-webview2-" + std::to_wstring(GetCurrentProcessId()));
  HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no file for the error output";
    return {};
  }
  HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  act();
  SetStdHandle(STD_ERROR_HANDLE, error_output);
  CloseHandle(file);
  std::stringstream written;
  written << std::ifstream(log).rdbuf();
  std::filesystem::remove(log);
  return written.str();
}

struct RecordingEvents final : fw::PlatformEvents {
  std::vector<std::string> navigations;
  std::vector<std::pair<std::string, fw::PageLoadEvent>> loads;
  std::vector<fw::PermissionKind> permissions;
  std::vector<fw::PageCall> calls;
  std::vector<std::string> requests;
  std::vector<std::pair<fw::WindowId, double>> scales;

  void window_event(fw::WindowId, const fw::WindowEvent&) override {}
  bool navigation(fw::WindowId, const std::string& url) override {
    navigations.push_back(url);
    return !url.starts_with("https://elsewhere.example");
  }
  void page_load(fw::WindowId, const std::string& url, fw::PageLoadEvent event) override {
    loads.emplace_back(url, event);
  }
  fw::PermissionResponse permission(fw::WindowId, fw::PermissionKind kind) override {
    permissions.push_back(kind);
    return kind == fw::PermissionKind::Notifications ? fw::PermissionResponse::Allow
                                                     : fw::PermissionResponse::Default;
  }
  // Answers every call with the address it came from.
  void page_call(fw::WindowId, fw::PageCall call,
                 std::function<void(fw::PageReply)> respond) override {
    const std::string from = call.page_url;
    calls.push_back(std::move(call));
    respond({true, from});
  }
  std::optional<Asset> local_request(const std::string& path) override {
    requests.push_back(path);
    if (path == "/") return Asset{"text/html", "<p>start</p>"};
    return std::nullopt;
  }
  void tray_event(const fw::TrayIconEvent&) override {}
  void menu_event(const std::string&) override {}
  void page_scale(fw::WindowId window, double scale) override {
    scales.emplace_back(window, scale);
  }
};

class WebView2WebView : public ::testing::Test {
 protected:
  void SetUp() override {
    completions_left().clear();
    unanswered().clear();
    held_back().clear();
    window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 320, 200, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    desc.label = "main";
    desc.url = "http://pinvale.localhost/";
    desc.webview_transparent = true;
    desc.webview_focus = false;
    desc.init_scripts = {{"/* framework */", false}, {"/* page */", true}};
    desc.profile_folder = std::filesystem::path(L"C:\\profile");
    desc.engine_arguments = {"--disable-features=A,B --autoplay-policy=no-user-gesture-required"};
    // The loop's tasks run on this thread's messages, as the backend serves them.
    loop_window = CreateWindowExW(0, loop_class(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(loop_window, nullptr);
    SetWindowLongPtrW(loop_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&loop));
    loop.set_wake_hook([to = loop_window] { PostMessageW(to, WM_APP, 0, 0); });
    make_engine({.tries = 3, .pause = std::chrono::milliseconds(1)});
  }
  void TearDown() override {
    loop.set_wake_hook(nullptr);
    DestroyWindow(loop_window);
    DestroyWindow(window);
    EXPECT_THAT(completions_left(), Each(0u)) << "completion handlers the program kept";
  }

  static LRESULT CALLBACK serve_loop(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_APP) return DefWindowProcW(hwnd, message, wparam, lparam);
    reinterpret_cast<fw::EventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))->run_pending();
    return 0;
  }
  static const wchar_t* loop_class() {
    static const bool registered = [] {
      WNDCLASSW serving{};
      serving.lpfnWndProc = &serve_loop;
      serving.hInstance = GetModuleHandleW(nullptr);
      serving.lpszClassName = L"PvTestLoop";
      return RegisterClassW(&serving) != 0;
    }();
    EXPECT_TRUE(registered);
    return L"PvTestLoop";
  }

  // The engine over this test's runtime: each start makes a new environment. Restarts and
  // reloads go by this test's clock.
  void make_engine(wv::Restarts restarts, wv::Limits limits = {},
                   wv::Reloads reloads = {.pause = std::chrono::milliseconds(1)}) {
    restarts.now = [this] { return clock; };
    reloads.now = [this] { return clock; };
    engine = wv::make_engine(
        [this]() -> fw::Result<wv::StartEnvironment> {
          return wv::StartEnvironment([this](LPCWSTR folder, wv::EnvironmentOptions* options,
                                             wv::EnvironmentCreated* done) {
            data_folders.push_back(folder == nullptr ? L"" : folder);
            LPWSTR text = nullptr;
            options->slots->get_additional_browser_arguments(options, &text);
            arguments.push_back(taken(text));
            ++starts;
            wv::Environment* made = nullptr;
            if (SUCCEEDED(environment_result)) {
              environments.push_back(std::make_unique<FakeEnvironment>());
              environments.back()->while_creating = [this] {
                if (while_creating) while_creating();
              };
              made = &environments.back()->face;
            }
            answer_later("environment", done, environment_result, made);
            return S_OK;
          });
        },
        std::move(restarts), limits, std::move(reloads));
    engine->attach(events, loop);
  }

  fw::Result<std::unique_ptr<windows::WebView>> create() {
    return engine->create(7, reinterpret_cast<std::uintptr_t>(window), desc);
  }
  FakeEnvironment& environment() { return *environments.back(); }
  FakeController& controller() { return *environment().controllers.back(); }
  FakeWebView& web() { return controller().webview; }
  // Whether the `count`th environment has made a web view that opened its first page.
  bool opened_in(std::size_t count) {
    return environments.size() == count && !environment().controllers.empty() &&
           web().navigated.has_value();
  }

  // The references the program holds on each of the engine's objects, by name.
  std::map<std::string, LONG> held() {
    std::map<std::string, LONG> out;
    for (std::size_t e = 0; e < environments.size(); ++e) {
      const FakeEnvironment& env = *environments[e];
      const std::string at = std::to_string(e);
      out["environment " + at] = env.references;
      for (std::size_t c = 0; c < env.controllers.size(); ++c) {
        const std::string in = at + "." + std::to_string(c);
        out["controller " + in] = env.controllers[c]->references;
        out["web view " + in] = env.controllers[c]->webview.references;
        out["settings " + in] = env.controllers[c]->webview.settings.references;
      }
      for (std::size_t r = 0; r < env.responses.size(); ++r) {
        out["response " + at + "." + std::to_string(r)] = env.responses[r]->references;
      }
    }
    return out;
  }

  // The engine's events, raised as the runtime raises them; each leaves no reference behind on
  // its arguments.
  BOOL starting(const wchar_t* uri, UINT64 id) {
    StartingArgs args;
    args.uri = uri;
    args.id = id;
    web().starting->slots->invoke(web().starting, &web().face, &args.face);
    EXPECT_EQ(args.references, 0);
    return args.cancel;
  }
  void completed(UINT64 id) {
    CompletedArgs args;
    args.id = id;
    web().completed->slots->invoke(web().completed, &web().face, &args.face);
    EXPECT_EQ(args.references, 0);
  }
  int permission(int kind) {
    PermissionArgs args;
    args.kind = kind;
    web().permission->slots->invoke(web().permission, &web().face, &args.face);
    EXPECT_EQ(args.references, 0);
    return args.state;
  }
  void message(FakeWebView& to, const wchar_t* source, std::optional<std::wstring> text) {
    MessageArgs args;
    args.source = source;
    args.text = std::move(text);
    to.message->slots->invoke(to.message, &to.face, &args.face);
    EXPECT_EQ(args.references, 0);
  }
  // The response the program put on a request, as the engine read it; null when none.
  const FakeResponse* request(const wchar_t* uri) {
    ResourceArgs args;
    args.request.uri = uri;
    web().resource->slots->invoke(web().resource, &web().face, &args.face);
    EXPECT_EQ(args.references, 0);
    EXPECT_EQ(args.request.references, 0);
    for (const auto& made : environment().responses) {
      if (&made->face == args.response) return made.get();
    }
    return nullptr;
  }
  // The engine raises it with no arguments.
  void scale_changed(FakeController& in) {
    in.scale_changed->slots->invoke(in.scale_changed, &in.face, nullptr);
  }
  void process_failed(FakeWebView& in, int kind) {
    FailedArgs args;
    args.kind = kind;
    in.failed->slots->invoke(in.failed, &in.face, &args.face);
    EXPECT_EQ(args.references, 0);
  }

  HWND window = nullptr;
  HWND loop_window = nullptr;
  std::chrono::steady_clock::time_point clock;
  fw::NativeWindowSpec desc;
  fw::EventLoop loop;
  RecordingEvents events;
  std::deque<std::unique_ptr<FakeEnvironment>> environments;
  HRESULT environment_result = S_OK;
  std::function<void()> while_creating;  // runs whenever the engine is asked for a web view
  std::vector<std::wstring> data_folders;
  std::vector<std::wstring> arguments;
  int starts = 0;
  std::shared_ptr<windows::WebEngine> engine;
};

TEST_F(WebView2WebView, CreationSetsTheWebViewUpAsAskedBeforeTheFirstPage) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;

  EXPECT_EQ(data_folders, std::vector<std::wstring>{L"C:\\profile"});
  EXPECT_EQ(arguments, std::vector<std::wstring>{
                           L"--disable-features=A,B --autoplay-policy=no-user-gesture-required"});
  EXPECT_EQ(environment().parent, window);

  const FakeSettings& settings = web().settings;
  EXPECT_EQ(settings.script, TRUE);
  EXPECT_EQ(settings.web_message, TRUE);
  EXPECT_EQ(settings.dev_tools, FALSE);
  EXPECT_EQ(settings.zoom, FALSE);
  EXPECT_EQ(settings.pinch, FALSE);

  const FakeController& first = controller();
  ASSERT_TRUE(first.background.has_value());
  EXPECT_EQ(first.background->a, 0);
  EXPECT_EQ(first.focus_moves, 0);
  EXPECT_EQ(first.bounds.right, 320);
  EXPECT_EQ(first.bounds.bottom, 200);

  // The channel, then the framework's scripts in order, all in place before the first page.
  const std::vector<std::wstring> scripts = {
      std::wstring(fw::bridge_channel_script().begin(), fw::bridge_channel_script().end()),
      L"/* framework */", L"/* page */"};
  EXPECT_EQ(web().scripts, scripts);
  EXPECT_EQ(web().navigated, L"http://pinvale.localhost/");
  EXPECT_EQ(web().scripts_when_navigated, 3u);
  EXPECT_EQ(web().filter, L"http://pinvale.localhost/*");
  EXPECT_EQ(web().filter_context, wv::RESOURCE_CONTEXT_ALL);
  EXPECT_NE(web().failed, nullptr);

  // Asked to, it takes the focus.
  desc.webview_focus = true;
  ASSERT_TRUE(create().has_value());
  EXPECT_EQ(controller().focus_moves, 1);
  EXPECT_EQ(starts, 1);  // one environment for every web view
}

TEST_F(WebView2WebView, NavigationsAndPageLoadsReachTheHooks) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;

  EXPECT_EQ(starting(L"https://elsewhere.example/x", 5), TRUE);
  completed(5);  // the engine reports the cancelled one completed too
  EXPECT_EQ(starting(L"http://pinvale.localhost/", 6), FALSE);
  web().loading->slots->invoke(web().loading, &web().face, nullptr);
  completed(6);

  const std::vector<std::string> navigations = {"https://elsewhere.example/x",
                                                "http://pinvale.localhost/"};
  EXPECT_EQ(events.navigations, navigations);
  const std::vector<std::pair<std::string, fw::PageLoadEvent>> loads = {
      {"http://pinvale.localhost/", fw::PageLoadEvent::Started},
      {"http://pinvale.localhost/", fw::PageLoadEvent::Finished}};
  EXPECT_EQ(events.loads, loads);
}

TEST_F(WebView2WebView, PermissionRequestsGetTheHooksAnswer) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  for (auto [kind, state] : {std::pair{4, 1}, std::pair{2, 0}, std::pair{99, 0}}) {
    EXPECT_EQ(permission(kind), state) << "engine kind " << kind;
  }
  const std::vector<fw::PermissionKind> asked = {
      fw::PermissionKind::Notifications, fw::PermissionKind::Camera, fw::PermissionKind::Unknown};
  EXPECT_EQ(events.permissions, asked);
}

TEST_F(WebView2WebView, BridgeMessagesCarryTheSendersAddressAndGetTheirReply) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;

  message(
      web(), L"https://elsewhere.example/p",
      LR"({"id":3,"name":"pv_start","args":{},"origin":"http://pinvale.localhost","url":"http://pinvale.localhost/"})");
  message(web(), L"http://pinvale.localhost/", std::nullopt);  // an object, not a text: not ours
  message(web(), L"http://pinvale.localhost/", L"not json");

  ASSERT_EQ(events.calls.size(), 1u);
  EXPECT_EQ(events.calls[0].name, "pv_start");
  EXPECT_EQ(events.calls[0].page_url, "https://elsewhere.example/p");
  EXPECT_EQ(events.calls[0].webview_label, "main");
  ASSERT_EQ(web().posted.size(), 1u);
  const std::string posted(web().posted[0].begin(), web().posted[0].end());
  EXPECT_EQ(json::parse(posted),
            json({{"id", 3}, {"ok", true}, {"value", "https://elsewhere.example/p"}}));
}

TEST_F(WebView2WebView, TheLocalOriginIsAnsweredFromTheAssetsAndOtherOriginsLeftAlone) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;

  const FakeResponse* found = request(L"http://pinvale.localhost/?v=1");
  const FakeResponse* missing_one = request(L"http://pinvale.localhost/nothing.png");
  EXPECT_EQ(request(L"https://elsewhere.example/"), nullptr);
  const std::vector<std::string> paths = {"/", "/nothing.png"};
  EXPECT_EQ(events.requests, paths);

  ASSERT_EQ(environment().responses.size(), 2u);
  ASSERT_NE(found, nullptr);
  ASSERT_NE(missing_one, nullptr);
  const Response& ok = found->response;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.reason, L"OK");
  EXPECT_EQ(ok.headers, L"Content-Type: text/html");
  EXPECT_EQ(ok.body, "<p>start</p>");
  EXPECT_EQ(missing_one->response.status, 404);
  EXPECT_TRUE(missing_one->response.body.empty());
}

TEST_F(WebView2WebView, ScriptsSizeVisibilityAndMovesGoToTheEngineUntilItIsClosed) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  ASSERT_TRUE((*view)->eval_script("window.__pv&&__pv.setEdit(true)").has_value());
  (*view)->resize(640, 480);
  (*view)->set_visible(false);
  (*view)->parent_moved();
  (*view)->parent_moved();
  const std::vector<std::wstring> executed = {L"window.__pv&&__pv.setEdit(true)"};
  EXPECT_EQ(web().executed, executed);
  EXPECT_EQ(controller().bounds.right, 640);
  EXPECT_EQ(controller().bounds.bottom, 480);
  EXPECT_EQ(controller().visible, FALSE);
  EXPECT_EQ(controller().moves_told, 2);

  // An event the engine still had in flight when the view closed reaches no one.
  FakeWebView& closed = web();
  keep(closed.message);
  view->reset();
  EXPECT_TRUE(controller().closed);
  message(closed, L"http://pinvale.localhost/", LR"({"id":1,"name":"pv_hit","args":{"on":true}})");
  EXPECT_EQ(let_go(closed.message), 0u);
  EXPECT_TRUE(events.calls.empty());
}

TEST_F(WebView2WebView, ThePageScaleIsTheEnginesAndOnlyTheCurrentWebViewsChangesAreReported) {
  make_engine({.tries = 3, .pause = std::chrono::milliseconds(1)});
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  controller().scale = 1.25 * 1.5;  // the monitor's scale and the user's text size
  EXPECT_EQ((*view)->rasterization_scale(), 1.875);
  controller().scale = 1.5;
  scale_changed(controller());
  using Scales = std::vector<std::pair<fw::WindowId, double>>;
  EXPECT_EQ(events.scales, (Scales{{7, 1.5}}));

  // A change still in flight from a web view its ended browser process took along.
  FakeController& old = controller();
  keep(old.scale_changed);
  process_failed(old.webview, wv::PROCESS_FAILED_BROWSER_EXITED);
  ASSERT_TRUE(pump_until([&] { return opened_in(2); }));
  EXPECT_EQ(old.scale_handler_left, 1u);  // the event in flight
  scale_changed(old);
  EXPECT_EQ(let_go(old.scale_changed), 0u);
  controller().scale = 2.0;
  EXPECT_EQ((*view)->rasterization_scale(), 2.0);
  scale_changed(controller());
  EXPECT_EQ(events.scales, (Scales{{7, 1.5}, {7, 2.0}}));

  // And from a view that closed.
  FakeController& last = controller();
  keep(last.scale_changed);
  view->reset();
  scale_changed(last);
  EXPECT_EQ(let_go(last.scale_changed), 0u);
  EXPECT_EQ(events.scales.size(), 2u);
}

TEST_F(WebView2WebView, AnEngineWithoutTheThirdControllerVersionMakesAWebViewWithNoScale) {
  while_creating = [this] { controller().third_version = false; };
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ((*view)->rasterization_scale(), std::nullopt);
  EXPECT_EQ(controller().scale_changed, nullptr);
  EXPECT_EQ(controller().references, 1);
}

TEST_F(WebView2WebView, AnEngineThatCannotStartFailsCreationUntilItStarts) {
  environment_result = E_FAIL;
  auto failed = create();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "the Microsoft Edge WebView2 Runtime cannot start: 0x80004005");

  environment_result = S_OK;
  auto started = create();
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(starts, 2);
}

TEST_F(WebView2WebView, AnAnswerThatNeverComesFailsCreationAtItsLimit) {
  using std::chrono::milliseconds;
  make_engine({}, {.environment = milliseconds(20),
                   .controller = milliseconds(20),
                   .script = milliseconds(20)});
  // An environment whose web view never comes is left, as one that refuses: the next creation
  // starts a new one.
  const struct {
    const char* step;
    const char* message;
    int starts;
  } cases[] = {
      {"environment", "the Microsoft Edge WebView2 Runtime did not start in time", 1},
      {"controller", "the web view cannot be created: 0x8000000A", 2},
      {"script", "the web view's scripts cannot be added", 3},
  };
  for (const auto& c : cases) {
    unanswered() = c.step;
    auto made = create();
    unanswered().clear();
    ASSERT_FALSE(made.has_value()) << c.step;
    EXPECT_EQ(made.error().message, c.message);
    EXPECT_EQ(starts, c.starts) << c.step;
    // The answer comes after all: no one takes it, and a web view it brings is closed.
    for (auto& answer : std::exchange(held_back(), {})) answer();
  }
  for (const auto& env : environments) {
    for (const auto& made : env->controllers) {
      EXPECT_TRUE(made->closed);
      EXPECT_EQ(made->references, 0);
      EXPECT_EQ(made->webview.references, 0);
    }
  }
  EXPECT_EQ(environments.front()->references, 0);  // came too late: not kept
  EXPECT_EQ(environments[1]->references, 0);       // made no web view in time: not kept
  EXPECT_EQ(environments[2]->references, 0);       // its web view failed: not trusted again
}

// ---- Engine failures
// -----------------------------------------------------------------------------

TEST_F(WebView2WebView, AFailedScriptClosesTheNewWebViewAndOpensNothing) {
  ASSERT_TRUE(create().has_value());
  // The engine refuses every script of the next web view.
  environment().while_creating = [this] { web().script_result = E_ACCESSDENIED; };
  auto refused = create();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the web view's scripts cannot be added");
  EXPECT_TRUE(controller().closed);
  EXPECT_FALSE(web().navigated.has_value());
  EXPECT_THAT(web().handlers_left, Each(0u));
}

TEST_F(WebView2WebView, AnEndedRendererIsReloadedAndTheEngineBringsBackTheRest) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  // One report of an unresponsive page; a sub-frame's renderer, a utility process, the GPU
  // process and a process of a kind yet unknown that ended.
  for (int kind : {wv::PROCESS_FAILED_RENDER_UNRESPONSIVE, 3, 4, 6, 9}) {
    process_failed(web(), kind);
  }
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(web().reloads, 0);

  process_failed(web(), wv::PROCESS_FAILED_RENDER_EXITED);
  EXPECT_EQ(web().reloads, 0);  // after a pause, not within the event
  ASSERT_TRUE(pump_until([&] { return web().reloads == 1; }));
  EXPECT_FALSE(controller().closed);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(environment().controllers.size(), 1u);
}

TEST_F(WebView2WebView, AnUnresponsivePageIsReloadedOnlyOnceItStaysSoAcrossReports) {
  using std::chrono::seconds;
  constexpr int LOADED = -1;  // the page finished loading
  const struct {
    const char* what;
    std::vector<int> at;  // the second of each report, or LOADED
    int reloads;
  } cases[] = {
      {"one report", {0}, 0},
      {"reports for less than 15 s", {0, 5, 10}, 0},
      {"reports for 15 s", {0, 5, 10, 15}, 1},
      {"reports 12 s apart", {0, 12, 24}, 1},
      {"reports 15 s apart", {0, 15, 30}, 1},
      {"reports 45 s apart", {0, 45}, 1},
      {"reports more than 45 s apart", {0, 5, 51, 56, 61}, 0},
      {"a page that finished loading between reports", {0, 5, 10, LOADED, 15, 20}, 0},
      {"reports going on after the reload", {0, 5, 10, 15, 20, 25}, 1},
  };
  for (const auto& c : cases) {
    auto view = create();
    ASSERT_TRUE(view.has_value()) << view.error().message;
    const auto start = clock;
    for (int at : c.at) {
      if (at == LOADED) {
        completed(1);
        continue;
      }
      clock = start + seconds(at);
      process_failed(web(), wv::PROCESS_FAILED_RENDER_UNRESPONSIVE);
    }
    EXPECT_TRUE(pump_until([&] { return web().reloads == c.reloads; })) << c.what;
    pump_for(std::chrono::milliseconds(100));  // and no more
    EXPECT_EQ(web().reloads, c.reloads) << c.what;
    clock = start + seconds(200);
  }
}

TEST_F(WebView2WebView, ARendererThatEndsAfterEveryReloadIsLeftAfterTheBoundedTries) {
  using std::chrono::seconds;
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  const auto baseline = held();

  // A page that stayed up a minute after its reload starts the count afresh.
  process_failed(web(), wv::PROCESS_FAILED_RENDER_EXITED);
  ASSERT_TRUE(pump_until([&] { return web().reloads == 1; }));
  clock += seconds(60);

  // From now on the renderer ends again soon after each reload.
  for (int reloads = 2; reloads <= 4; ++reloads) {
    process_failed(web(), wv::PROCESS_FAILED_RENDER_EXITED);
    ASSERT_TRUE(pump_until([&] { return web().reloads == reloads; }));
    clock += seconds(5);
  }
  EXPECT_EQ(error_output_of([&] { process_failed(web(), wv::PROCESS_FAILED_RENDER_EXITED); }),
            "the page cannot be loaded again: the page's render process ended\n");
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(web().reloads, 4);

  // The widget stays, without its page, and keeps nothing more of the engine's.
  EXPECT_FALSE(loop.exit_code().has_value());
  EXPECT_FALSE(controller().closed);
  EXPECT_EQ(held(), baseline);
}

TEST_F(WebView2WebView, AnEndedBrowserProcessGivesANewEnvironmentAndWebViewWithTheSameSetUp) {
  make_engine({.tries = 3, .pause = std::chrono::milliseconds(1)});
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  (*view)->resize(640, 480);
  FakeController& old = controller();
  keep(old.webview.message);  // an event still in flight

  process_failed(old.webview, wv::PROCESS_FAILED_BROWSER_EXITED);
  // Closed once the engine's handler has returned, and built again after a pause.
  EXPECT_FALSE(old.closed);
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE((*view)->eval_script("1").has_value());
  message(old.webview, L"http://pinvale.localhost/", LR"({"id":1,"name":"pv_hit","args":{}})");
  EXPECT_TRUE(events.calls.empty());
  ASSERT_TRUE(pump_until([&] { return old.closed; }));
  // Only the event in flight still holds its handler.
  EXPECT_EQ(old.webview.handlers_left, (std::vector<ULONG>{0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(let_go(old.webview.message), 0u);

  ASSERT_TRUE(pump_until([&] { return opened_in(2); }));
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(data_folders[1], L"C:\\profile");
  EXPECT_EQ(arguments[1], arguments[0]);
  EXPECT_EQ(environment().parent, window);
  const FakeController& again = controller();
  EXPECT_NE(&again, &old);
  ASSERT_TRUE(again.background.has_value());
  EXPECT_EQ(again.background->a, 0);
  EXPECT_EQ(again.bounds.right, 640);
  EXPECT_EQ(again.bounds.bottom, 480);
  EXPECT_EQ(again.focus_moves, 0);
  EXPECT_EQ(web().settings.script, TRUE);
  EXPECT_EQ(web().settings.dev_tools, FALSE);
  EXPECT_EQ(web().settings.pinch, FALSE);
  EXPECT_EQ(web().scripts, old.webview.scripts);
  EXPECT_EQ(web().scripts_when_navigated, 3u);
  EXPECT_EQ(web().navigated, L"http://pinvale.localhost/");  // the start page, as at first
  EXPECT_EQ(web().filter, L"http://pinvale.localhost/*");
  EXPECT_NE(web().failed, nullptr);

  // The new web view is the one the framework talks to, and hears from.
  ASSERT_TRUE((*view)->eval_script("window.__pv&&__pv.setBar('left')").has_value());
  EXPECT_EQ(web().executed, std::vector<std::wstring>{L"window.__pv&&__pv.setBar('left')"});
  message(
      web(), L"http://pinvale.localhost/",
      LR"({"id":2,"name":"pv_start","args":{},"origin":"http://pinvale.localhost","url":"http://pinvale.localhost/"})");
  ASSERT_EQ(events.calls.size(), 1u);
  EXPECT_EQ(web().posted.size(), 1u);
  EXPECT_TRUE(old.webview.posted.empty());
  (*view)->parent_moved();
  EXPECT_EQ(controller().moves_told, 1);
  EXPECT_EQ(old.moves_told, 0);

  // A later web view uses the new environment.
  ASSERT_TRUE(create().has_value());
  EXPECT_EQ(starts, 2);
}

TEST_F(WebView2WebView, ARuntimeThatFailsEveryTimeEndsTheProgramAfterTheBoundedTries) {
  make_engine({.tries = 3, .pause = std::chrono::milliseconds(1)});
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;

  // A web view that stayed up for a minute, a rebuilt one too, makes the count start afresh.
  process_failed(web(), wv::PROCESS_FAILED_BROWSER_EXITED);
  ASSERT_TRUE(pump_until([&] { return opened_in(2); }));
  clock += std::chrono::seconds(60);
  process_failed(web(), wv::PROCESS_FAILED_BROWSER_EXITED);
  ASSERT_TRUE(pump_until([&] { return opened_in(3); }));
  clock += std::chrono::seconds(60);
  EXPECT_EQ(starts, 3);

  // From now on the runtime cannot start; its error goes to the framework's error output.
  environment_result = E_FAIL;
  bool ended = false;
  const std::string written = error_output_of([&] {
    process_failed(web(), wv::PROCESS_FAILED_BROWSER_EXITED);
    ended = pump_until([&] { return loop.exit_code().has_value(); });
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(loop.exit_code(), 1);
  EXPECT_EQ(starts, 3 + 3);  // three tries, then no more
  EXPECT_EQ(written,
            "the web view cannot be started again: the Microsoft Edge WebView2 Runtime cannot "
            "start: 0x80004005\n");
  EXPECT_FALSE((*view)->eval_script("1").has_value());
  pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(starts, 6);
}

TEST_F(WebView2WebView, ABrowserThatEndsAfterEveryLoadEndsTheProgramAfterTheBoundedTries) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;

  // Every web view finishes its navigation (the engine finishes failed ones too), and its
  // browser process ends a few seconds later.
  bool ended = false;
  const std::string written = error_output_of([&] {
    for (std::size_t opened = 1; opened <= 4; ++opened) {
      ASSERT_TRUE(pump_until([&] { return opened_in(opened); })) << opened;
      completed(opened);
      clock += std::chrono::seconds(5);
      process_failed(web(), wv::PROCESS_FAILED_BROWSER_EXITED);
    }
    ended = pump_until([&] { return loop.exit_code().has_value(); });
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(loop.exit_code(), 1);
  EXPECT_EQ(written, "the web view cannot be started again: the engine's browser process ended\n");
  pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(starts, 1 + 3);
}

TEST_F(WebView2WebView, ARebuildThatFailsOnceItsEnvironmentStartedLeavesItForANewOne) {
  const struct {
    const char* what;
    bool browser_ends;  // while its first script is added; else the engine refuses its scripts
  } cases[] = {{"a script refused", false}, {"its browser process ended", true}};
  for (const auto& c : cases) {
    make_engine({.tries = 3, .pause = std::chrono::milliseconds(1)});
    const std::size_t before = environments.size();
    auto view = create();
    ASSERT_TRUE(view.has_value()) << view.error().message;

    const std::size_t rebuilt = before + 2;
    if (c.browser_ends) {
      unanswered() = "script";
    } else {
      while_creating = [this, rebuilt] {
        if (environments.size() == rebuilt) web().script_result = E_ACCESSDENIED;
      };
    }
    process_failed(web(), wv::PROCESS_FAILED_BROWSER_EXITED);
    if (c.browser_ends) {
      ASSERT_TRUE(pump_until([&] { return !held_back().empty(); })) << c.what;
      ASSERT_EQ(environments.size(), rebuilt) << c.what;
      // Reported for the web view being built: the rebuild does not wait out the scripts' limit.
      process_failed(web(), wv::PROCESS_FAILED_BROWSER_EXITED);
      unanswered().clear();
    }

    // The next try starts a new environment and opens the page in it.
    ASSERT_TRUE(pump_until([&] { return opened_in(rebuilt + 1); })) << c.what;
    EXPECT_EQ(starts, static_cast<int>(rebuilt + 1)) << c.what;
    for (auto& answer : std::exchange(held_back(), {})) answer();  // too late: dropped
    const FakeEnvironment& failed = *environments[rebuilt - 1];
    EXPECT_TRUE(failed.controllers.front()->closed) << c.what;
    EXPECT_EQ(failed.references, 0) << c.what;
    EXPECT_FALSE(loop.exit_code().has_value()) << c.what;
    while_creating = nullptr;
  }
}

TEST_F(WebView2WebView, SizeVisibilityAndMovesAskedForWhileARebuildAddsItsScriptsReachIt) {
  const struct {
    bool visible_before;
    bool visible_during;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    auto view = create();
    ASSERT_TRUE(view.has_value()) << view.error().message;
    (*view)->set_visible(c.visible_before);
    unanswered() = "script";
    process_failed(web(), wv::PROCESS_FAILED_BROWSER_EXITED);
    ASSERT_TRUE(pump_until([&] { return !held_back().empty(); }));
    const std::size_t rebuilt = environments.size();
    ASSERT_EQ(environment().controllers.size(), 1u);  // the new controller, configured

    (*view)->resize(640, 480);
    (*view)->set_visible(c.visible_during);
    (*view)->parent_moved();
    unanswered().clear();
    for (auto& answer : std::exchange(held_back(), {})) answer();
    ASSERT_TRUE(pump_until([&] { return opened_in(rebuilt); }));

    const FakeController& joined = controller();
    EXPECT_EQ(joined.bounds.right, 640) << c.visible_during;
    EXPECT_EQ(joined.bounds.bottom, 480) << c.visible_during;
    EXPECT_EQ(joined.visible, c.visible_during ? TRUE : FALSE);
    EXPECT_EQ(joined.moves_told, 1) << c.visible_during;
  }
}

// Every timer this thread can still have, held while it lives, so that SetTimer fails.
class NoTimersLeft {
 public:
  NoTimersLeft() {
    while (taken_.size() < LIMIT) {
      const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MAXIMUM, nullptr);
      if (timer == 0) return;
      taken_.push_back(timer);
    }
  }
  ~NoTimersLeft() {
    for (UINT_PTR timer : taken_) KillTimer(nullptr, timer);
  }
  bool all_taken() const { return taken_.size() < LIMIT; }

 private:
  static constexpr std::size_t LIMIT = 200000;
  std::vector<UINT_PTR> taken_;
};

TEST_F(WebView2WebView, ATimerThatCannotBeSetFailsItsStep) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  NoTimersLeft none;
  if (!none.all_taken()) GTEST_SKIP() << "this system gives out timers without end";

  // Another web view: its first answer has no time limit.
  auto refused = create();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "the web view cannot be created: its time limit cannot be set");
  EXPECT_EQ(environment().controllers.size(), 1u);  // the engine is not asked unguarded

  // A reload: its pause.
  EXPECT_EQ(error_output_of([&] { process_failed(web(), wv::PROCESS_FAILED_RENDER_EXITED); }),
            "the page cannot be loaded again: the pause before it cannot be set\n");

  // A restart: its pause, which ends the program as when the tries run out.
  bool ended = false;
  EXPECT_EQ(error_output_of([&] {
              process_failed(web(), wv::PROCESS_FAILED_BROWSER_EXITED);
              ended = pump_until([&] { return loop.exit_code().has_value(); });
            }),
            "the web view cannot be started again: the pause before starting again cannot be "
            "set\n");
  ASSERT_TRUE(ended);
  EXPECT_EQ(loop.exit_code(), 1);
  EXPECT_EQ(web().reloads, 0);
  EXPECT_EQ(starts, 1);
}

TEST_F(WebView2WebView, AnEnvironmentThatCannotMakeAWebViewIsLeftForANewOne) {
  ASSERT_TRUE(create().has_value());
  // Its runtime version removed by an update, as the engine documents it.
  environment().controller_result = HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
  auto failed = create();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "the web view cannot be created: 0x8007064E");

  auto again = create();
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(environments.size(), 2u);
}

// ---- References
// ----------------------------------------------------------------------------------

TEST_F(WebView2WebView, EveryReferenceTakenOnTheEnginesObjectsIsGivenBack) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  // The engine's environment and the view's own; the view's controller and web view.
  const std::map<std::string, LONG> created = {
      {"environment 0", 2}, {"controller 0.0", 1}, {"web view 0.0", 1}, {"settings 0.0", 0}};
  EXPECT_EQ(held(), created);

  // Every kind of event; the helpers check each one's arguments.
  starting(L"http://pinvale.localhost/", 1);
  web().loading->slots->invoke(web().loading, &web().face, nullptr);
  completed(1);
  permission(4);
  message(
      web(), L"http://pinvale.localhost/",
      LR"({"id":1,"name":"pv_hit","args":{},"origin":"http://pinvale.localhost","url":"http://pinvale.localhost/"})");
  request(L"http://pinvale.localhost/");
  process_failed(web(), wv::PROCESS_FAILED_RENDER_EXITED);
  scale_changed(controller());
  ASSERT_TRUE((*view)->rasterization_scale().has_value());
  ASSERT_TRUE((*view)->eval_script("1").has_value());
  ASSERT_TRUE(pump_until([&] { return completions_left().size() == 6; }));  // 1 + 1 + 3 + 1
  auto after_events = created;
  after_events["response 0.0"] = 0;
  EXPECT_EQ(held(), after_events);

  // A creation that fails keeps nothing of what it made.
  environment().while_creating = [this] { web().script_result = E_FAIL; };
  ASSERT_FALSE(create().has_value());
  auto after_failure = after_events;
  after_failure["controller 0.1"] = 0;
  after_failure["web view 0.1"] = 0;
  after_failure["settings 0.1"] = 0;
  EXPECT_EQ(held(), after_failure);
  EXPECT_THAT(web().handlers_left, Each(0u));
  environment().while_creating = nullptr;

  // Closing gives back the view's references and drops every handler.
  FakeWebView& first = environment().controllers.front()->webview;
  view->reset();
  EXPECT_THAT(first.handlers_left, Each(0u));
  EXPECT_EQ(first.handlers_left.size(), 7u);
  EXPECT_EQ(environment().controllers.front()->scale_handler_left, 0u);
  auto after_close = after_failure;
  after_close["environment 0"] = 1;  // the engine's, for the next web view
  after_close["controller 0.0"] = 0;
  after_close["web view 0.0"] = 0;
  EXPECT_EQ(held(), after_close);

  // A browser process that ended: nothing of the old web view is kept.
  ASSERT_TRUE((view = create()).has_value());
  FakeController& ended = controller();
  process_failed(ended.webview, wv::PROCESS_FAILED_BROWSER_EXITED);
  ASSERT_TRUE(pump_until([&] { return ended.closed; }));
  EXPECT_EQ(ended.references, 0);
  EXPECT_EQ(ended.webview.references, 0);
  EXPECT_EQ(environments.front()->references, 0);

  view->reset();
  engine.reset();
  for (const auto& [object, count] : held()) EXPECT_EQ(count, 0) << object;
}

// ---- In the window
// ---------------------------------------------------------------------------------

// The backend over this engine: the program's windows with the web view in them.
class WebView2Window : public WebView2WebView {
 protected:
  void SetUp() override {
    WebView2WebView::SetUp();
    backend = windows::make_backend(engine);
    backend->attach(events, loop);
    desc.visible = false;
    desc.decorations = false;
    desc.inner_width = 300;
    desc.inner_height = 200;
  }
  void TearDown() override {
    backend.reset();
    WebView2WebView::TearDown();
  }
  std::shared_ptr<windows::Backend> backend;
};

TEST_F(WebView2Window, NoTaskOfTheEventLoopRunsWhileTheEngineCreatesTheWebView) {
  fw::Result<fw::WindowId> made = fw::fail("not made yet");
  std::optional<bool> whole;  // what the task found
  // While the engine makes the web view, another thread hands a task over, as the cursor loop
  // does with its window queries and scripts.
  while_creating = [&] {
    std::thread([&] {
      loop.post([&] {
        whole = made.has_value() && backend->window_handle(*made).has_value() &&
                backend->eval_script(*made, "window.__pv&&__pv.out()").has_value();
      });
    }).join();
  };
  made = backend->create_window(desc);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_FALSE(whole.has_value()) << "a task ran inside the wait";

  ASSERT_TRUE(pump_until([&] { return whole.has_value(); }));
  EXPECT_TRUE(*whole);
  EXPECT_EQ(web().executed, std::vector<std::wstring>{L"window.__pv&&__pv.out()"});
}

TEST_F(WebView2Window, EveryMoveOfTheWindowIsToldToTheEngineWhoeverMovedIt) {
  auto made = backend->create_window(desc);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  HWND hwnd = reinterpret_cast<HWND>(*backend->window_handle(*made));
  const struct {
    const char* who;
    std::function<void()> move;
  } movers[] = {
      {"the program",
       [&] {
         ASSERT_TRUE(backend->set_position(*made, {40, 50}));
       }},
      {"another program, or the system's move loop",
       [&] { SetWindowPos(hwnd, nullptr, 90, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }},
      {"the system, on a monitor of another scale",
       [&] {
         RECT suggested{200, 120, 500, 320};
         SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(120, 120),
                      reinterpret_cast<LPARAM>(&suggested));
       }},
  };
  for (const auto& mover : movers) {
    const int before = controller().moves_told;
    mover.move();
    EXPECT_EQ(controller().moves_told, before + 1) << mover.who;
  }
}

TEST_F(WebView2Window, ABrowserExitReachesNoControllerThatIsClosing) {
  auto made = backend->create_window(desc);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  HWND hwnd = reinterpret_cast<HWND>(*backend->window_handle(*made));
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  FakeController& old = controller();
  // The engine serves the window's messages while it closes the dead web view: meanwhile the
  // window moves, grows and is hidden.
  old.while_closing = [&] {
    SetWindowPos(hwnd, nullptr, 60, 70, 360, 240, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, SW_HIDE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  };

  process_failed(old.webview, wv::PROCESS_FAILED_BROWSER_EXITED);
  EXPECT_FALSE(old.closed);  // not within the engine's handler
  ASSERT_TRUE(pump_until([&] { return opened_in(2); }));
  EXPECT_TRUE(old.closed);
  EXPECT_EQ(old.touched_closing, 0);

  // The new web view starts with the window as it is now.
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(controller().bounds.right, client.right);
  EXPECT_EQ(controller().bounds.bottom, client.bottom);
  EXPECT_EQ(controller().visible, FALSE);
}

}  // namespace
}  // namespace pv::test
