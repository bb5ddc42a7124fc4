// The web view over an engine that this test plays, through the same declared interfaces the
// runtime implements: how creation sets the web view up, and how the engine's events reach the
// framework and its answers go back. The engine answers asynchronously, on this thread's
// messages, as the runtime does, so creation's wait for it runs for real.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/event_loop.hpp"
#include "platform/framework/web_message.hpp"
#include "platform/windows/webview2/runtime.hpp"

// The slots of methods the web view never calls stay empty in the fakes' tables.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pv::test {
namespace {

namespace wv = windows::webview2;
using nlohmann::json;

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

// IUnknown of a fake that the test owns: it answers for its interfaces and counts nothing.
template <class Self, const GUID&... Iids>
struct FakeUnknown {
  static HRESULT STDMETHODCALLTYPE query(Self* self, REFIID iid, void** out) {
    if (iid == wv::IID_UNKNOWN || ((iid == Iids) || ...)) {
      *out = self;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Self*) { return 2; }
  static ULONG STDMETHODCALLTYPE release(Self*) { return 1; }
  static constexpr wv::UnknownSlots<Self> SLOTS{&query, &add_ref, &release};
};

template <class Fake, class Face>
Fake* fake_of(Face* face) {
  return reinterpret_cast<Fake*>(face);
}

template <class H>
void keep(H* handler) {
  handler->slots->unknown.add_ref(handler);
}

struct FakeSettings {
  wv::Settings face{&TABLE};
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
      .unknown = FakeUnknown<wv::Settings, wv::IID_SETTINGS, wv::IID_SETTINGS5>::SLOTS,
      .put_is_script_enabled = &put_script,
      .put_is_web_message_enabled = &put_web_message,
      .put_are_dev_tools_enabled = &put_dev_tools,
      .put_is_zoom_control_enabled = &put_zoom,
      .put_is_pinch_zoom_enabled = &put_pinch};
};

struct FakeWebView {
  wv::WebView face{&TABLE};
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
  wv::NavigationStartingHandler* starting = nullptr;
  wv::ContentLoadingHandler* loading = nullptr;
  wv::NavigationCompletedHandler* completed = nullptr;
  wv::PermissionRequestedHandler* permission = nullptr;
  wv::WebMessageHandler* message = nullptr;
  wv::ResourceRequestedHandler* resource = nullptr;

  static FakeWebView* of(wv::WebView* w) { return fake_of<FakeWebView>(w); }
  static HRESULT STDMETHODCALLTYPE get_settings(wv::WebView* w, wv::Settings** out) {
    *out = &of(w)->settings.face;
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
    keep(done);
    const HRESULT result = of(w)->script_result;
    later([done, result] {
      done->slots->invoke(done, result, L"id");
      done->slots->unknown.release(done);
    });
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE execute(wv::WebView* w, LPCWSTR script, wv::ScriptExecuted*) {
    of(w)->executed.push_back(script);
    return S_OK;
  }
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
      .unknown = FakeUnknown<wv::WebView, wv::IID_WEBVIEW>::SLOTS,
      .get_settings = &get_settings,
      .get_source = &get_source,
      .navigate = &navigate,
      .add_navigation_starting = &add<wv::NavigationStartingHandler, &FakeWebView::starting>,
      .add_content_loading = &add<wv::ContentLoadingHandler, &FakeWebView::loading>,
      .add_navigation_completed = &add<wv::NavigationCompletedHandler, &FakeWebView::completed>,
      .add_permission_requested = &add<wv::PermissionRequestedHandler, &FakeWebView::permission>,
      .add_script_on_document_created = &add_script,
      .execute_script = &execute,
      .post_web_message_as_json = &post_json,
      .add_web_message_received = &add<wv::WebMessageHandler, &FakeWebView::message>,
      .add_web_resource_requested = &add<wv::ResourceRequestedHandler, &FakeWebView::resource>,
      .add_web_resource_requested_filter = &add_filter};
};

struct FakeController {
  wv::Controller face{&TABLE};
  FakeWebView webview;
  BOOL visible = TRUE;
  RECT bounds{};
  int focus_moves = 0;
  bool closed = false;
  std::optional<wv::Color> background;

  static FakeController* of(wv::Controller* c) { return fake_of<FakeController>(c); }
  static HRESULT STDMETHODCALLTYPE put_visible(wv::Controller* c, BOOL v) {
    return of(c)->visible = v, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_bounds(wv::Controller* c, RECT r) {
    return of(c)->bounds = r, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE move_focus(wv::Controller* c, int) {
    return ++of(c)->focus_moves, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE close(wv::Controller* c) { return of(c)->closed = true, S_OK; }
  static HRESULT STDMETHODCALLTYPE get_webview(wv::Controller* c, wv::WebView** out) {
    *out = &of(c)->webview.face;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_background(wv::Controller* c, wv::Color color) {
    return of(c)->background = color, S_OK;
  }
  static constexpr wv::ControllerSlots TABLE{
      .unknown = FakeUnknown<wv::Controller, wv::IID_CONTROLLER, wv::IID_CONTROLLER2>::SLOTS,
      .put_is_visible = &put_visible,
      .put_bounds = &put_bounds,
      .move_focus = &move_focus,
      .close = &close,
      .get_webview = &get_webview,
      .put_default_background_color = &put_background};
};

struct Response {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

struct FakeResponse {
  wv::WebResourceResponse face{&TABLE};
  Response response;
  static constexpr wv::WebResourceResponseSlots TABLE{
      FakeUnknown<wv::WebResourceResponse, wv::IID_RESOURCE_RESPONSE>::SLOTS};
};

struct FakeEnvironment {
  wv::Environment face{&TABLE};
  FakeController controller;
  HWND parent = nullptr;
  std::vector<std::unique_ptr<FakeResponse>> responses;

  static FakeEnvironment* of(wv::Environment* e) { return fake_of<FakeEnvironment>(e); }
  static HRESULT STDMETHODCALLTYPE create_controller(wv::Environment* e, HWND parent,
                                                     wv::ControllerCreated* done) {
    of(e)->parent = parent;
    keep(done);
    later([e, done] {
      done->slots->invoke(done, S_OK, &of(e)->controller.face);
      done->slots->unknown.release(done);
    });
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
    *out = &made->face;
    of(e)->responses.push_back(std::move(made));
    return S_OK;
  }
  static constexpr wv::EnvironmentSlots TABLE{
      FakeUnknown<wv::Environment, wv::IID_ENVIRONMENT>::SLOTS, &create_controller,
      &create_response};
};

// ---- Event arguments the test hands to the web view's handlers --------------------------------

struct StartingArgs {
  wv::NavigationStartingArgs face{&TABLE};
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
      .unknown = FakeUnknown<wv::NavigationStartingArgs, wv::IID_NAVIGATION_STARTING_ARGS>::SLOTS,
      .get_uri = &get_uri,
      .put_cancel = &put_cancel,
      .get_navigation_id = &get_id};
};

struct CompletedArgs {
  wv::NavigationCompletedArgs face{&TABLE};
  UINT64 id = 0;
  static HRESULT STDMETHODCALLTYPE get_id(wv::NavigationCompletedArgs* a, UINT64* out) {
    return *out = fake_of<CompletedArgs>(a)->id, S_OK;
  }
  static constexpr wv::NavigationCompletedArgsSlots TABLE{
      .unknown = FakeUnknown<wv::NavigationCompletedArgs, wv::IID_NAVIGATION_COMPLETED_ARGS>::SLOTS,
      .get_navigation_id = &get_id};
};

struct PermissionArgs {
  wv::PermissionRequestedArgs face{&TABLE};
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
      .unknown = FakeUnknown<wv::PermissionRequestedArgs, wv::IID_PERMISSION_REQUESTED_ARGS>::SLOTS,
      .get_permission_kind = &get_kind,
      .put_state = &put_state};
};

struct MessageArgs {
  wv::WebMessageArgs face{&TABLE};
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
      .unknown = FakeUnknown<wv::WebMessageArgs, wv::IID_WEB_MESSAGE_ARGS>::SLOTS,
      .get_source = &get_source,
      .try_get_web_message_as_string = &get_text};
};

struct ResourceArgs {
  struct Request {
    wv::WebResourceRequest face{&TABLE};
    std::wstring uri;
    static HRESULT STDMETHODCALLTYPE get_uri(wv::WebResourceRequest* r, LPWSTR* out) {
      return *out = handed_out(fake_of<Request>(r)->uri), S_OK;
    }
    static constexpr wv::WebResourceRequestSlots TABLE{
        FakeUnknown<wv::WebResourceRequest, wv::IID_RESOURCE_REQUEST>::SLOTS, &get_uri};
  };
  wv::ResourceRequestedArgs face{&TABLE};
  Request request;
  wv::WebResourceResponse* response = nullptr;
  static ResourceArgs* of(wv::ResourceRequestedArgs* a) { return fake_of<ResourceArgs>(a); }
  static HRESULT STDMETHODCALLTYPE get_request(wv::ResourceRequestedArgs* a,
                                               wv::WebResourceRequest** out) {
    return *out = &of(a)->request.face, S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_response(wv::ResourceRequestedArgs* a,
                                                wv::WebResourceResponse* r) {
    return of(a)->response = r, S_OK;
  }
  static constexpr wv::ResourceRequestedArgsSlots TABLE{
      .unknown = FakeUnknown<wv::ResourceRequestedArgs, wv::IID_RESOURCE_REQUESTED_ARGS>::SLOTS,
      .get_request = &get_request,
      .put_response = &put_response};
};

// ---- The framework's side -----------------------------------------------------------------------

struct RecordingEvents final : fw::PlatformEvents {
  std::vector<std::string> navigations;
  std::vector<std::pair<std::string, fw::PageLoadEvent>> loads;
  std::vector<fw::PermissionKind> permissions;
  std::vector<fw::PageCall> calls;
  std::vector<std::string> requests;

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
};

class WebView2WebView : public ::testing::Test {
 protected:
  void SetUp() override {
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
    engine = wv::make_engine([this]() -> fw::Result<wv::StartEnvironment> {
      return wv::StartEnvironment(
          [this](LPCWSTR folder, wv::EnvironmentOptions* options, wv::EnvironmentCreated* done) {
            data_folder = folder == nullptr ? L"" : folder;
            LPWSTR text = nullptr;
            options->slots->get_additional_browser_arguments(options, &text);
            arguments = taken(text);
            ++starts;
            keep(done);
            const HRESULT result = environment_result;
            later([this, done, result] {
              done->slots->invoke(done, result, SUCCEEDED(result) ? &environment.face : nullptr);
              done->slots->unknown.release(done);
            });
            return S_OK;
          });
    });
    engine->attach(events, loop);
  }
  void TearDown() override { DestroyWindow(window); }

  fw::Result<std::unique_ptr<windows::WebView>> create() {
    return engine->create(7, reinterpret_cast<std::uintptr_t>(window), desc);
  }
  FakeWebView& web() { return environment.controller.webview; }

  HWND window = nullptr;
  fw::NativeWindowSpec desc;
  fw::EventLoop loop;
  RecordingEvents events;
  FakeEnvironment environment;
  HRESULT environment_result = S_OK;
  std::wstring data_folder;
  std::wstring arguments;
  int starts = 0;
  std::shared_ptr<windows::WebEngine> engine;
};

TEST_F(WebView2WebView, CreationSetsTheWebViewUpAsAskedBeforeTheFirstPage) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;

  EXPECT_EQ(data_folder, L"C:\\profile");
  EXPECT_EQ(arguments, L"--disable-features=A,B --autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(environment.parent, window);

  const FakeSettings& settings = web().settings;
  EXPECT_EQ(settings.script, TRUE);
  EXPECT_EQ(settings.web_message, TRUE);
  EXPECT_EQ(settings.dev_tools, FALSE);
  EXPECT_EQ(settings.zoom, FALSE);
  EXPECT_EQ(settings.pinch, FALSE);

  const FakeController& controller = environment.controller;
  ASSERT_TRUE(controller.background.has_value());
  EXPECT_EQ(controller.background->a, 0);
  EXPECT_EQ(controller.focus_moves, 0);
  EXPECT_EQ(controller.bounds.right, 320);
  EXPECT_EQ(controller.bounds.bottom, 200);

  // The channel, then the framework's scripts in order, all in place before the first page.
  const std::vector<std::wstring> scripts = {
      std::wstring(fw::bridge_channel_script().begin(), fw::bridge_channel_script().end()),
      L"/* framework */", L"/* page */"};
  EXPECT_EQ(web().scripts, scripts);
  EXPECT_EQ(web().navigated, L"http://pinvale.localhost/");
  EXPECT_EQ(web().scripts_when_navigated, 3u);
  EXPECT_EQ(web().filter, L"http://pinvale.localhost/*");
  EXPECT_EQ(web().filter_context, wv::RESOURCE_CONTEXT_ALL);

  // Asked to, it takes the focus.
  desc.webview_focus = true;
  ASSERT_TRUE(create().has_value());
  EXPECT_EQ(controller.focus_moves, 1);
  EXPECT_EQ(starts, 1);  // one environment for every web view
}

TEST_F(WebView2WebView, NavigationsAndPageLoadsReachTheHooks) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  auto starting = [&](const wchar_t* uri, UINT64 id) {
    StartingArgs args;
    args.uri = uri;
    args.id = id;
    web().starting->slots->invoke(web().starting, &web().face, &args.face);
    return args.cancel;
  };
  auto completed = [&](UINT64 id) {
    CompletedArgs args;
    args.id = id;
    web().completed->slots->invoke(web().completed, &web().face, &args.face);
  };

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
    PermissionArgs args;
    args.kind = kind;
    web().permission->slots->invoke(web().permission, &web().face, &args.face);
    EXPECT_EQ(args.state, state) << "engine kind " << kind;
  }
  const std::vector<fw::PermissionKind> asked = {
      fw::PermissionKind::Notifications, fw::PermissionKind::Camera, fw::PermissionKind::Unknown};
  EXPECT_EQ(events.permissions, asked);
}

TEST_F(WebView2WebView, BridgeMessagesCarryTheSendersAddressAndGetTheirReply) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  auto send = [&](const wchar_t* source, std::optional<std::wstring> text) {
    MessageArgs args;
    args.source = source;
    args.text = std::move(text);
    web().message->slots->invoke(web().message, &web().face, &args.face);
  };

  send(
      L"https://elsewhere.example/p",
      LR"({"id":3,"name":"pv_start","args":{},"origin":"http://pinvale.localhost","url":"http://pinvale.localhost/"})");
  send(L"http://pinvale.localhost/", std::nullopt);  // an object, not a text: not ours
  send(L"http://pinvale.localhost/", L"not json");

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
  auto request = [&](const wchar_t* uri) {
    ResourceArgs args;
    args.request.uri = uri;
    web().resource->slots->invoke(web().resource, &web().face, &args.face);
    return args.response;
  };

  auto* found = request(L"http://pinvale.localhost/?v=1");
  auto* missing = request(L"http://pinvale.localhost/nothing.png");
  auto* other = request(L"https://elsewhere.example/");
  EXPECT_EQ(other, nullptr);
  const std::vector<std::string> paths = {"/", "/nothing.png"};
  EXPECT_EQ(events.requests, paths);

  ASSERT_EQ(environment.responses.size(), 2u);
  EXPECT_EQ(found, &environment.responses[0]->face);
  EXPECT_EQ(missing, &environment.responses[1]->face);
  const Response& ok = environment.responses[0]->response;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.reason, L"OK");
  EXPECT_EQ(ok.headers, L"Content-Type: text/html");
  EXPECT_EQ(ok.body, "<p>start</p>");
  EXPECT_EQ(environment.responses[1]->response.status, 404);
  EXPECT_TRUE(environment.responses[1]->response.body.empty());
}

TEST_F(WebView2WebView, ScriptsSizeAndVisibilityGoToTheEngineUntilItIsClosed) {
  auto view = create();
  ASSERT_TRUE(view.has_value()) << view.error().message;
  ASSERT_TRUE((*view)->eval_script("window.__pv&&__pv.setEdit(true)").has_value());
  (*view)->resize(640, 480);
  (*view)->set_visible(false);
  const std::vector<std::wstring> executed = {L"window.__pv&&__pv.setEdit(true)"};
  EXPECT_EQ(web().executed, executed);
  EXPECT_EQ(environment.controller.bounds.right, 640);
  EXPECT_EQ(environment.controller.bounds.bottom, 480);
  EXPECT_EQ(environment.controller.visible, FALSE);

  view->reset();
  EXPECT_TRUE(environment.controller.closed);
  // An event the engine still had in flight reaches no one.
  MessageArgs args;
  args.source = L"http://pinvale.localhost/";
  args.text = LR"({"id":1,"name":"pv_hit","args":{"on":true}})";
  web().message->slots->invoke(web().message, &web().face, &args.face);
  EXPECT_TRUE(events.calls.empty());
}

TEST_F(WebView2WebView, AnEngineThatFailsToStartOrToAddTheScriptsFailsCreation) {
  environment_result = E_FAIL;
  auto failed = create();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "the Microsoft Edge WebView2 Runtime cannot start: 0x80004005");

  environment_result = S_OK;
  web().script_result = E_ACCESSDENIED;
  auto refused = create();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the web view's scripts cannot be added");
  EXPECT_TRUE(environment.controller.closed);
  EXPECT_FALSE(web().navigated.has_value());
}

}  // namespace
}  // namespace pv::test
