#pragma once
// The engine's COM interfaces that the program uses, declared as our own from the engine's
// published interface definitions: each interface is its IID and a table of function pointers in
// the published method order, up to the last method the program calls. Slots the program never
// calls stay in the table as untyped placeholders (named after what sits there) so that every
// offset is right; the static_asserts at the end pin each used slot to its published position.
// Interfaces that the program implements (completion and event handlers, the environment
// options) are tables it fills itself.
//
// Every call goes through `->slots->method(self, ...)`. Strings the engine hands out are freed
// with CoTaskMemFree; objects it hands out are released.

#include <objidl.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace pv::windows::webview2 {

// A GUID from its registry text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", as published.
consteval GUID guid(const char (&text)[37]) {
  auto hex = [&](std::size_t at, std::size_t digits) {
    std::uint64_t value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : throw "not a GUID";
      value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
  };
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') throw "not a GUID";
  GUID out{};
  out.Data1 = static_cast<unsigned long>(hex(0, 8));
  out.Data2 = static_cast<unsigned short>(hex(9, 4));
  out.Data3 = static_cast<unsigned short>(hex(14, 4));
  out.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  out.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  for (std::size_t i = 0; i < 6; ++i) {
    out.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  }
  return out;
}

// ---- Interface identifiers --------------------------------------------------------------------

// IUnknown's, spelled here so that nothing needs the uuid library.
inline constexpr GUID IID_UNKNOWN = guid("00000000-0000-0000-c000-000000000046");

inline constexpr GUID IID_ENVIRONMENT = guid("b96d755e-0319-4e92-a296-23436f46a1fc");
inline constexpr GUID IID_ENVIRONMENT_OPTIONS = guid("2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5");
inline constexpr GUID IID_ENVIRONMENT_CREATED = guid("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
inline constexpr GUID IID_CONTROLLER_CREATED = guid("6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
inline constexpr GUID IID_CONTROLLER = guid("4d00c0d1-9434-4eb6-8078-8697a560334f");
inline constexpr GUID IID_CONTROLLER2 = guid("c979903e-d4ca-4228-92eb-47ee3fa96eab");
inline constexpr GUID IID_WEBVIEW = guid("76eceacb-0462-4d94-ac83-423a6793775e");
inline constexpr GUID IID_SETTINGS = guid("e562e4f0-d7fa-43ac-8d71-c05150499f00");
inline constexpr GUID IID_SETTINGS5 = guid("183e7052-1d03-43a0-ab99-98e043b66b39");
inline constexpr GUID IID_SCRIPT_ADDED = guid("b99369f3-9b11-47b5-bc6f-8e7895fcea17");
inline constexpr GUID IID_SCRIPT_EXECUTED = guid("49511172-cc67-4bca-9923-137112f4c4cc");
inline constexpr GUID IID_NAVIGATION_STARTING_ARGS = guid("5b495469-e119-438a-9b18-7604f25f2e49");
inline constexpr GUID IID_NAVIGATION_STARTING_HANDLER =
    guid("9adbe429-f36d-432b-9ddc-f8881fbd76e3");
inline constexpr GUID IID_CONTENT_LOADING_HANDLER = guid("364471e7-f2be-4910-bdba-d72077d51c4b");
inline constexpr GUID IID_NAVIGATION_COMPLETED_ARGS = guid("30d68b7d-20d9-4752-a9ca-ec8448fbb5c1");
inline constexpr GUID IID_NAVIGATION_COMPLETED_HANDLER =
    guid("d33a35bf-1c49-4f98-93ab-006e0533fe1c");
inline constexpr GUID IID_PERMISSION_REQUESTED_ARGS = guid("973ae2ef-ff18-4894-8fb2-3c758f046810");
inline constexpr GUID IID_PERMISSION_REQUESTED_HANDLER =
    guid("15e1c6a3-c72a-4df3-91d7-d097fbec6bfd");
inline constexpr GUID IID_WEB_MESSAGE_ARGS = guid("0f99a40c-e962-4207-9e92-e3d542eff849");
inline constexpr GUID IID_WEB_MESSAGE_HANDLER = guid("57213f19-00e6-49fa-8e07-898ea01ecbd2");
inline constexpr GUID IID_RESOURCE_REQUESTED_ARGS = guid("453e667f-12c7-49d4-be6d-ddbe7956f57a");
inline constexpr GUID IID_RESOURCE_REQUESTED_HANDLER = guid("ab00b74c-15f1-4646-80e8-e76341d25d71");
inline constexpr GUID IID_RESOURCE_REQUEST = guid("97055cd4-512c-4264-8b5f-e3f446cea6a5");
inline constexpr GUID IID_RESOURCE_RESPONSE = guid("aafcc94f-fa27-48fd-97df-830ef75aaec9");
inline constexpr GUID IID_PROCESS_FAILED_ARGS = guid("8155a9a4-1474-4a86-8cae-151b0fa6b8ca");
inline constexpr GUID IID_PROCESS_FAILED_HANDLER = guid("79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1");

// ---- Plain types ------------------------------------------------------------------------------

// An event subscription, returned by every add_ method.
struct EventToken {
  std::int64_t value;
};

// A colour as the engine takes it: alpha first, then red, green, blue.
struct Color {
  BYTE a, r, g, b;
};

// The resource contexts of a resource filter; the program filters on all of them.
inline constexpr int RESOURCE_CONTEXT_ALL = 0;
// The reason of a programmatic focus move.
inline constexpr int MOVE_FOCUS_PROGRAMMATIC = 0;
// The kinds of a process failure that the program acts on; the engine recovers from the others
// itself (GPU, utility and other helper processes, a sub-frame's renderer).
inline constexpr int PROCESS_FAILED_BROWSER_EXITED = 0;
inline constexpr int PROCESS_FAILED_RENDER_EXITED = 1;
inline constexpr int PROCESS_FAILED_RENDER_UNRESPONSIVE = 2;

using Slot = void*;  // a method the program never calls

template <class Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* query_interface)(Self*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* add_ref)(Self*);
  ULONG(STDMETHODCALLTYPE* release)(Self*);
};

struct Environment;
struct Controller;
struct WebView;
struct WebResourceResponse;

// ---- Handlers the program implements ----------------------------------------------------------
// Every completion and event handler is IUnknown and one Invoke of two arguments.

template <class A, class B>
struct HandlerSlots {
  UnknownSlots<void> unknown;
  HRESULT(STDMETHODCALLTYPE* invoke)(void* self, A, B);
};

template <class A, class B>
struct Handler {
  const HandlerSlots<A, B>* slots;
};

struct NavigationStartingArgs;
struct NavigationCompletedArgs;
struct PermissionRequestedArgs;
struct WebMessageArgs;
struct ResourceRequestedArgs;
struct ProcessFailedArgs;

using EnvironmentCreated = Handler<HRESULT, Environment*>;
using EnvironmentCreatedSlots = HandlerSlots<HRESULT, Environment*>;
using ControllerCreated = Handler<HRESULT, Controller*>;
using ScriptAdded = Handler<HRESULT, LPCWSTR>;     // the script's id
using ScriptExecuted = Handler<HRESULT, LPCWSTR>;  // the result as JSON
using NavigationStartingHandler = Handler<WebView*, NavigationStartingArgs*>;
using ContentLoadingHandler = Handler<WebView*, IUnknown*>;  // args unused
using NavigationCompletedHandler = Handler<WebView*, NavigationCompletedArgs*>;
using PermissionRequestedHandler = Handler<WebView*, PermissionRequestedArgs*>;
using WebMessageHandler = Handler<WebView*, WebMessageArgs*>;
using ResourceRequestedHandler = Handler<WebView*, ResourceRequestedArgs*>;
using ProcessFailedHandler = Handler<WebView*, ProcessFailedArgs*>;

// The environment options, implemented by the program and read by the engine.
struct EnvironmentOptions;
struct EnvironmentOptionsSlots {
  UnknownSlots<EnvironmentOptions> unknown;
  HRESULT(STDMETHODCALLTYPE* get_additional_browser_arguments)(EnvironmentOptions*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_additional_browser_arguments)(EnvironmentOptions*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* get_language)(EnvironmentOptions*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_language)(EnvironmentOptions*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* get_target_compatible_browser_version)(EnvironmentOptions*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* put_target_compatible_browser_version)(EnvironmentOptions*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* get_allow_single_sign_on)(EnvironmentOptions*, BOOL*);
  HRESULT(STDMETHODCALLTYPE* put_allow_single_sign_on)(EnvironmentOptions*, BOOL);
};
struct EnvironmentOptions {
  const EnvironmentOptionsSlots* slots;
};

// ---- Interfaces the engine implements ---------------------------------------------------------

struct EnvironmentSlots {
  UnknownSlots<Environment> unknown;
  HRESULT(STDMETHODCALLTYPE* create_controller)(Environment*, HWND, ControllerCreated*);
  HRESULT(STDMETHODCALLTYPE* create_resource_response)
  (Environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
   WebResourceResponse**);
};
struct Environment {
  const EnvironmentSlots* slots;
};

struct ControllerSlots {
  UnknownSlots<Controller> unknown;
  Slot get_is_visible;
  HRESULT(STDMETHODCALLTYPE* put_is_visible)(Controller*, BOOL);
  Slot get_bounds;
  HRESULT(STDMETHODCALLTYPE* put_bounds)(Controller*, RECT);
  Slot get_zoom_factor;
  Slot put_zoom_factor;
  Slot add_zoom_factor_changed;
  Slot remove_zoom_factor_changed;
  Slot set_bounds_and_zoom_factor;
  HRESULT(STDMETHODCALLTYPE* move_focus)(Controller*, int reason);
  Slot add_move_focus_requested;
  Slot remove_move_focus_requested;
  Slot add_got_focus;
  Slot remove_got_focus;
  Slot add_lost_focus;
  Slot remove_lost_focus;
  Slot add_accelerator_key_pressed;
  Slot remove_accelerator_key_pressed;
  Slot get_parent_window;
  Slot put_parent_window;
  HRESULT(STDMETHODCALLTYPE* notify_parent_window_position_changed)(Controller*);
  HRESULT(STDMETHODCALLTYPE* close)(Controller*);
  HRESULT(STDMETHODCALLTYPE* get_webview)(Controller*, WebView**);
  // The second version's additions.
  Slot get_default_background_color;
  HRESULT(STDMETHODCALLTYPE* put_default_background_color)(Controller*, Color);
};
// One table for both versions: the second extends the first. Calls into the second version's
// slots only on a pointer obtained with IID_CONTROLLER2.
struct Controller {
  const ControllerSlots* slots;
};

struct Settings;
struct SettingsSlots {
  UnknownSlots<Settings> unknown;
  Slot get_is_script_enabled;
  HRESULT(STDMETHODCALLTYPE* put_is_script_enabled)(Settings*, BOOL);
  Slot get_is_web_message_enabled;
  HRESULT(STDMETHODCALLTYPE* put_is_web_message_enabled)(Settings*, BOOL);
  Slot get_are_default_script_dialogs_enabled;
  Slot put_are_default_script_dialogs_enabled;
  Slot get_is_status_bar_enabled;
  Slot put_is_status_bar_enabled;
  Slot get_are_dev_tools_enabled;
  HRESULT(STDMETHODCALLTYPE* put_are_dev_tools_enabled)(Settings*, BOOL);
  Slot get_are_default_context_menus_enabled;
  Slot put_are_default_context_menus_enabled;
  Slot get_are_host_objects_allowed;
  Slot put_are_host_objects_allowed;
  Slot get_is_zoom_control_enabled;
  HRESULT(STDMETHODCALLTYPE* put_is_zoom_control_enabled)(Settings*, BOOL);
  Slot get_is_built_in_error_page_enabled;
  Slot put_is_built_in_error_page_enabled;
  // Second version.
  Slot get_user_agent;
  Slot put_user_agent;
  // Third version.
  Slot get_are_browser_accelerator_keys_enabled;
  Slot put_are_browser_accelerator_keys_enabled;
  // Fourth version.
  Slot get_is_password_autosave_enabled;
  Slot put_is_password_autosave_enabled;
  Slot get_is_general_autofill_enabled;
  Slot put_is_general_autofill_enabled;
  // Fifth version.
  Slot get_is_pinch_zoom_enabled;
  HRESULT(STDMETHODCALLTYPE* put_is_pinch_zoom_enabled)(Settings*, BOOL);
};
// Calls into the fifth version's slots only on a pointer obtained with IID_SETTINGS5.
struct Settings {
  const SettingsSlots* slots;
};

struct WebViewSlots {
  UnknownSlots<WebView> unknown;
  HRESULT(STDMETHODCALLTYPE* get_settings)(WebView*, Settings**);
  HRESULT(STDMETHODCALLTYPE* get_source)(WebView*, LPWSTR*);
  HRESULT(STDMETHODCALLTYPE* navigate)(WebView*, LPCWSTR);
  Slot navigate_to_string;
  HRESULT(STDMETHODCALLTYPE* add_navigation_starting)
  (WebView*, NavigationStartingHandler*, EventToken*);
  Slot remove_navigation_starting;
  HRESULT(STDMETHODCALLTYPE* add_content_loading)(WebView*, ContentLoadingHandler*, EventToken*);
  Slot remove_content_loading;
  Slot add_source_changed;
  Slot remove_source_changed;
  Slot add_history_changed;
  Slot remove_history_changed;
  HRESULT(STDMETHODCALLTYPE* add_navigation_completed)
  (WebView*, NavigationCompletedHandler*, EventToken*);
  Slot remove_navigation_completed;
  Slot add_frame_navigation_starting;
  Slot remove_frame_navigation_starting;
  Slot add_frame_navigation_completed;
  Slot remove_frame_navigation_completed;
  Slot add_script_dialog_opening;
  Slot remove_script_dialog_opening;
  HRESULT(STDMETHODCALLTYPE* add_permission_requested)
  (WebView*, PermissionRequestedHandler*, EventToken*);
  Slot remove_permission_requested;
  HRESULT(STDMETHODCALLTYPE* add_process_failed)(WebView*, ProcessFailedHandler*, EventToken*);
  Slot remove_process_failed;
  HRESULT(STDMETHODCALLTYPE* add_script_on_document_created)(WebView*, LPCWSTR, ScriptAdded*);
  Slot remove_script_on_document_created;
  HRESULT(STDMETHODCALLTYPE* execute_script)(WebView*, LPCWSTR, ScriptExecuted*);
  Slot capture_preview;
  HRESULT(STDMETHODCALLTYPE* reload)(WebView*);
  HRESULT(STDMETHODCALLTYPE* post_web_message_as_json)(WebView*, LPCWSTR);
  Slot post_web_message_as_string;
  HRESULT(STDMETHODCALLTYPE* add_web_message_received)(WebView*, WebMessageHandler*, EventToken*);
  Slot remove_web_message_received;
  Slot call_dev_tools_protocol_method;
  Slot get_browser_process_id;
  Slot get_can_go_back;
  Slot get_can_go_forward;
  Slot go_back;
  Slot go_forward;
  Slot get_dev_tools_protocol_event_receiver;
  Slot stop;
  Slot add_new_window_requested;
  Slot remove_new_window_requested;
  Slot add_document_title_changed;
  Slot remove_document_title_changed;
  Slot get_document_title;
  Slot add_host_object_to_script;
  Slot remove_host_object_from_script;
  Slot open_dev_tools_window;
  Slot add_contains_full_screen_element_changed;
  Slot remove_contains_full_screen_element_changed;
  Slot get_contains_full_screen_element;
  HRESULT(STDMETHODCALLTYPE* add_web_resource_requested)
  (WebView*, ResourceRequestedHandler*, EventToken*);
  Slot remove_web_resource_requested;
  HRESULT(STDMETHODCALLTYPE* add_web_resource_requested_filter)
  (WebView*, LPCWSTR uri, int resource_context);
};
struct WebView {
  const WebViewSlots* slots;
};

struct NavigationStartingArgsSlots {
  UnknownSlots<NavigationStartingArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_uri)(NavigationStartingArgs*, LPWSTR*);
  Slot get_is_user_initiated;
  Slot get_is_redirected;
  Slot get_request_headers;
  Slot get_cancel;
  HRESULT(STDMETHODCALLTYPE* put_cancel)(NavigationStartingArgs*, BOOL);
  HRESULT(STDMETHODCALLTYPE* get_navigation_id)(NavigationStartingArgs*, UINT64*);
};
struct NavigationStartingArgs {
  const NavigationStartingArgsSlots* slots;
};

struct NavigationCompletedArgsSlots {
  UnknownSlots<NavigationCompletedArgs> unknown;
  Slot get_is_success;
  Slot get_web_error_status;
  HRESULT(STDMETHODCALLTYPE* get_navigation_id)(NavigationCompletedArgs*, UINT64*);
};
struct NavigationCompletedArgs {
  const NavigationCompletedArgsSlots* slots;
};

struct PermissionRequestedArgsSlots {
  UnknownSlots<PermissionRequestedArgs> unknown;
  Slot get_uri;
  HRESULT(STDMETHODCALLTYPE* get_permission_kind)(PermissionRequestedArgs*, int*);
  Slot get_is_user_initiated;
  Slot get_state;
  HRESULT(STDMETHODCALLTYPE* put_state)(PermissionRequestedArgs*, int);
};
struct PermissionRequestedArgs {
  const PermissionRequestedArgsSlots* slots;
};

struct WebMessageArgsSlots {
  UnknownSlots<WebMessageArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_source)(WebMessageArgs*, LPWSTR*);
  Slot get_web_message_as_json;
  HRESULT(STDMETHODCALLTYPE* try_get_web_message_as_string)(WebMessageArgs*, LPWSTR*);
};
struct WebMessageArgs {
  const WebMessageArgsSlots* slots;
};

struct WebResourceRequest;
struct WebResourceRequestSlots {
  UnknownSlots<WebResourceRequest> unknown;
  HRESULT(STDMETHODCALLTYPE* get_uri)(WebResourceRequest*, LPWSTR*);
};
struct WebResourceRequest {
  const WebResourceRequestSlots* slots;
};

// Created by the environment and handed back to the engine; the program calls none of its own
// methods.
struct WebResourceResponseSlots {
  UnknownSlots<WebResourceResponse> unknown;
};
struct WebResourceResponse {
  const WebResourceResponseSlots* slots;
};

struct ResourceRequestedArgsSlots {
  UnknownSlots<ResourceRequestedArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_request)(ResourceRequestedArgs*, WebResourceRequest**);
  Slot get_response;
  HRESULT(STDMETHODCALLTYPE* put_response)(ResourceRequestedArgs*, WebResourceResponse*);
};
struct ResourceRequestedArgs {
  const ResourceRequestedArgsSlots* slots;
};

struct ProcessFailedArgsSlots {
  UnknownSlots<ProcessFailedArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* get_process_failed_kind)(ProcessFailedArgs*, int*);
};
struct ProcessFailedArgs {
  const ProcessFailedArgsSlots* slots;
};

// ---- Creating the environment -----------------------------------------------------------------

// The export of the runtime's client library (EmbeddedBrowserWebView.dll) that the SDK's loader
// calls once it has found the runtime; runtime kind 0 is an installed runtime.
inline constexpr char CLIENT_CREATE_EXPORT[] = "CreateWebViewEnvironmentWithOptionsInternal";
using ClientCreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance,
                                                            int runtime_kind,
                                                            LPCWSTR user_data_folder,
                                                            IUnknown* options,
                                                            EnvironmentCreated* handler);
inline constexpr int RUNTIME_KIND_INSTALLED = 0;

// The export of the SDK's loader library (WebView2Loader.dll), when one sits beside the program.
inline constexpr char LOADER_CREATE_EXPORT[] = "CreateCoreWebView2EnvironmentWithOptions";
using LoaderCreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(LPCWSTR browser_folder,
                                                            LPCWSTR user_data_folder,
                                                            EnvironmentOptions* options,
                                                            EnvironmentCreated* handler);

// ---- Slot positions, as published -------------------------------------------------------------

namespace layout {
constexpr std::size_t slot(std::size_t offset) {
  return offset / sizeof(void*);
}
static_assert(sizeof(Slot) == sizeof(HRESULT(STDMETHODCALLTYPE*)(void*)));

static_assert(slot(offsetof(EnvironmentSlots, create_controller)) == 3);
static_assert(slot(offsetof(EnvironmentSlots, create_resource_response)) == 4);

static_assert(slot(offsetof(EnvironmentOptionsSlots, get_additional_browser_arguments)) == 3);
static_assert(slot(offsetof(EnvironmentOptionsSlots, put_allow_single_sign_on)) == 10);
static_assert(sizeof(EnvironmentOptionsSlots) == 11 * sizeof(void*));

static_assert(slot(offsetof(EnvironmentCreatedSlots, invoke)) == 3);

static_assert(slot(offsetof(ControllerSlots, put_is_visible)) == 4);
static_assert(slot(offsetof(ControllerSlots, put_bounds)) == 6);
static_assert(slot(offsetof(ControllerSlots, move_focus)) == 12);
static_assert(slot(offsetof(ControllerSlots, notify_parent_window_position_changed)) == 23);
static_assert(slot(offsetof(ControllerSlots, close)) == 24);
static_assert(slot(offsetof(ControllerSlots, get_webview)) == 25);
static_assert(slot(offsetof(ControllerSlots, put_default_background_color)) == 27);

static_assert(slot(offsetof(SettingsSlots, put_is_script_enabled)) == 4);
static_assert(slot(offsetof(SettingsSlots, put_is_web_message_enabled)) == 6);
static_assert(slot(offsetof(SettingsSlots, put_are_dev_tools_enabled)) == 12);
static_assert(slot(offsetof(SettingsSlots, put_is_zoom_control_enabled)) == 18);
static_assert(slot(offsetof(SettingsSlots, put_is_pinch_zoom_enabled)) == 30);

static_assert(slot(offsetof(WebViewSlots, get_settings)) == 3);
static_assert(slot(offsetof(WebViewSlots, get_source)) == 4);
static_assert(slot(offsetof(WebViewSlots, navigate)) == 5);
static_assert(slot(offsetof(WebViewSlots, add_navigation_starting)) == 7);
static_assert(slot(offsetof(WebViewSlots, add_content_loading)) == 9);
static_assert(slot(offsetof(WebViewSlots, add_navigation_completed)) == 15);
static_assert(slot(offsetof(WebViewSlots, add_permission_requested)) == 23);
static_assert(slot(offsetof(WebViewSlots, add_process_failed)) == 25);
static_assert(slot(offsetof(WebViewSlots, add_script_on_document_created)) == 27);
static_assert(slot(offsetof(WebViewSlots, execute_script)) == 29);
static_assert(slot(offsetof(WebViewSlots, reload)) == 31);
static_assert(slot(offsetof(WebViewSlots, post_web_message_as_json)) == 32);
static_assert(slot(offsetof(WebViewSlots, add_web_message_received)) == 34);
static_assert(slot(offsetof(WebViewSlots, add_web_resource_requested)) == 55);
static_assert(slot(offsetof(WebViewSlots, add_web_resource_requested_filter)) == 57);

static_assert(slot(offsetof(NavigationStartingArgsSlots, get_uri)) == 3);
static_assert(slot(offsetof(NavigationStartingArgsSlots, put_cancel)) == 8);
static_assert(slot(offsetof(NavigationStartingArgsSlots, get_navigation_id)) == 9);
static_assert(slot(offsetof(NavigationCompletedArgsSlots, get_navigation_id)) == 5);
static_assert(slot(offsetof(PermissionRequestedArgsSlots, get_permission_kind)) == 4);
static_assert(slot(offsetof(PermissionRequestedArgsSlots, put_state)) == 7);
static_assert(slot(offsetof(WebMessageArgsSlots, get_source)) == 3);
static_assert(slot(offsetof(WebMessageArgsSlots, try_get_web_message_as_string)) == 5);
static_assert(slot(offsetof(WebResourceRequestSlots, get_uri)) == 3);
static_assert(slot(offsetof(ResourceRequestedArgsSlots, get_request)) == 3);
static_assert(slot(offsetof(ResourceRequestedArgsSlots, put_response)) == 5);
static_assert(slot(offsetof(ProcessFailedArgsSlots, get_process_failed_kind)) == 3);

static_assert(sizeof(Color) == 4);
}  // namespace layout

// ---- The third controller version: the scale the page is rendered at ---------------------------
// ICoreWebView2Controller3 extends the second version; its slots follow the 28 before it.
// ICoreWebView2RasterizationScaleChangedEventHandler: Invoke(ICoreWebView2Controller*, IUnknown*).

inline constexpr GUID IID_CONTROLLER3 = guid("f9614724-5d2b-41dc-aef7-73d62b51543b");
inline constexpr GUID IID_RASTERIZATION_SCALE_CHANGED_HANDLER =
    guid("9c98c8b1-ac53-427e-a345-3049b5524bbe");

using RasterizationScaleChangedHandler = Handler<Controller*, IUnknown*>;

struct Controller3;
struct Controller3Slots {
  UnknownSlots<Controller3> unknown;
  Slot first_and_second_versions[25];
  HRESULT(STDMETHODCALLTYPE* get_rasterization_scale)(Controller3*, double*);
  Slot put_rasterization_scale;
  Slot get_should_detect_monitor_scale_changes;
  Slot put_should_detect_monitor_scale_changes;
  HRESULT(STDMETHODCALLTYPE* add_rasterization_scale_changed)
  (Controller3*, RasterizationScaleChangedHandler*, EventToken*);
  Slot remove_rasterization_scale_changed;
  Slot get_bounds_mode;
  Slot put_bounds_mode;
};
struct Controller3 {
  const Controller3Slots* slots;
};

namespace layout {
static_assert(slot(offsetof(Controller3Slots, first_and_second_versions)) == 3);
static_assert(slot(offsetof(Controller3Slots, get_rasterization_scale)) ==
              slot(offsetof(ControllerSlots, put_default_background_color)) + 1);
static_assert(slot(offsetof(Controller3Slots, get_rasterization_scale)) == 28);
static_assert(slot(offsetof(Controller3Slots, add_rasterization_scale_changed)) == 32);
static_assert(sizeof(Controller3Slots) == 36 * sizeof(void*));
}  // namespace layout

}  // namespace pv::windows::webview2
