// The start-up task through the Windows Runtime's own binary interface, declared here from the
// published interface definitions: only the members we call, in their vtable order. combase.dll
// is looked up at run time so that the program still starts where it is missing.

#include "platform/winapi/startup_task_winrt.hpp"

// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <asyncinfo.h>
#include <hstring.h>
#include <inspectable.h>
// clang-format on

#include <atomic>

namespace pv::winrt {
namespace {

// {EE5B60BD-A148-41A7-B26E-E8B88A1E62F8}
constexpr GUID kIidStartupTaskStatics = {
    0xee5b60bd, 0xa148, 0x41a7, {0xb2, 0x6e, 0xe8, 0xb8, 0x8a, 0x1e, 0x62, 0xf8}};
// IAsyncOperation<StartupTask> and its completion handler. Parameterised interfaces have ids
// derived from their type signature; these are the derived values.
constexpr GUID kIidOperationOfTask = {
    0xcbec7a4e, 0xa046, 0x5330, {0x87, 0x3d, 0x0f, 0xce, 0x22, 0x87, 0x92, 0xfa}};
constexpr GUID kIidHandlerOfTask = {
    0x741f7697, 0x2452, 0x5c80, {0x83, 0xc6, 0x3b, 0x6f, 0x82, 0x2b, 0x90, 0x4c}};
// IAsyncOperation<StartupTaskState> and its completion handler.
constexpr GUID kIidOperationOfState = {
    0x5239a934, 0x80e2, 0x518f, {0xb8, 0x19, 0x1f, 0x31, 0x6f, 0x37, 0x9a, 0x3f}};
constexpr GUID kIidHandlerOfState = {
    0x70a0bf67, 0x19e8, 0x5a86, {0xa3, 0x2e, 0x3c, 0x98, 0x63, 0x82, 0x5a, 0x04}};
// IAgileObject: our handlers may be called on any thread.
constexpr GUID kIidAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
constexpr GUID kIidAsyncInfo = {
    0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct StartupTaskAbi;

template <class Result>
struct OperationAbi;

template <class Result>
struct HandlerAbi : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(OperationAbi<Result>* operation,
                                           ::AsyncStatus status) = 0;
};

template <class Result>
struct OperationAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(HandlerAbi<Result>* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(HandlerAbi<Result>** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(Result* result) = 0;
};

struct StartupTaskAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RequestEnableAsync(OperationAbi<std::int32_t>** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disable() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(std::int32_t* state) = 0;
};

struct StartupTaskStaticsAbi : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetForCurrentPackageAsync(IInspectable** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAsync(HSTRING task_id,
                                             OperationAbi<StartupTaskAbi*>** operation) = 0;
};

// combase's entry points.
struct Runtime {
  HRESULT(WINAPI* get_activation_factory)(HSTRING, REFIID, void**) = nullptr;
  HRESULT(WINAPI* create_string)(const wchar_t*, UINT32, HSTRING*) = nullptr;
  HRESULT(WINAPI* delete_string)(HSTRING) = nullptr;
  HRESULT(WINAPI* increment_mta_usage)(void**) = nullptr;

  bool usable() const {
    return get_activation_factory != nullptr && create_string != nullptr &&
           delete_string != nullptr && increment_mta_usage != nullptr;
  }
};

template <class F>
void look_up(HMODULE module, const char* name, F& function) {
  function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loaded once and kept for the life of the process, as are the objects it hands out. The
// multithreaded apartment is kept alive for the whole process too, so any thread (the host's
// worker threads are not COM threads) can use the objects, and completions need no message loop.
const Runtime* runtime() {
  static const Runtime loaded = [] {
    Runtime r;
    HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (combase == nullptr) return r;
    look_up(combase, "RoGetActivationFactory", r.get_activation_factory);
    look_up(combase, "WindowsCreateString", r.create_string);
    look_up(combase, "WindowsDeleteString", r.delete_string);
    look_up(combase, "CoIncrementMTAUsage", r.increment_mta_usage);
    void* cookie = nullptr;
    if (r.usable() && FAILED(r.increment_mta_usage(&cookie))) r.get_activation_factory = nullptr;
    return r;
  }();
  return loaded.usable() ? &loaded : nullptr;
}

class String {
 public:
  String(const Runtime& runtime, std::u16string_view text) : runtime_(runtime) {
    ok_ = SUCCEEDED(runtime.create_string(reinterpret_cast<const wchar_t*>(text.data()),
                                          static_cast<UINT32>(text.size()), &value_));
  }
  ~String() {
    if (ok_ && value_ != nullptr) runtime_.delete_string(value_);
  }
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  bool ok() const { return ok_; }
  HSTRING get() const { return value_; }

 private:
  const Runtime& runtime_;
  HSTRING value_ = nullptr;
  bool ok_ = false;
};

template <class T>
std::shared_ptr<T> hold(T* object) {
  return std::shared_ptr<T>(object, [](T* p) {
    if (p != nullptr) p->Release();
  });
}

template <class Result>
class Handler final : public HandlerAbi<Result> {
 public:
  Handler(const GUID& iid, std::function<void(win::AsyncStatus)> callback)
      : iid_(iid), callback_(std::move(callback)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, iid_) || IsEqualGUID(iid, IID_IUnknown) ||
        IsEqualGUID(iid, kIidAgileObject)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(OperationAbi<Result>*, ::AsyncStatus status) override {
    callback_(static_cast<win::AsyncStatus>(status));
    return S_OK;
  }

 private:
  GUID iid_;
  std::function<void(win::AsyncStatus)> callback_;
  std::atomic<ULONG> references_{1};
};

// An operation of the runtime as the Windows API layer's interface; `Wrap` turns its raw result
// into the interface's.
template <class Raw, class Value, class Wrap>
class Operation final : public win::IAsyncOperation<Value> {
 public:
  Operation(OperationAbi<Raw>* operation, const GUID& handler_iid, Wrap wrap)
      : operation_(hold(operation)), handler_iid_(handler_iid), wrap_(std::move(wrap)) {}

  win::HRESULT get_Status(win::AsyncStatus* status) override {
    IAsyncInfo* info = nullptr;
    HRESULT hr = operation_->QueryInterface(kIidAsyncInfo, reinterpret_cast<void**>(&info));
    if (FAILED(hr)) return hr;
    ::AsyncStatus raw = ::AsyncStatus::Started;
    hr = info->get_Status(&raw);
    info->Release();
    if (SUCCEEDED(hr)) *status = static_cast<win::AsyncStatus>(raw);
    return hr;
  }

  win::HRESULT put_Completed(std::function<void(win::AsyncStatus)> handler) override {
    auto* abi = new Handler<Raw>(handler_iid_, std::move(handler));
    const HRESULT hr = operation_->put_Completed(abi);
    abi->Release();
    return hr;
  }

  win::HRESULT GetResults(Value* result) override {
    Raw raw{};
    const HRESULT hr = operation_->GetResults(&raw);
    if (SUCCEEDED(hr)) *result = wrap_(raw);
    return hr;
  }

 private:
  std::shared_ptr<OperationAbi<Raw>> operation_;
  GUID handler_iid_;
  Wrap wrap_;
};

template <class Raw, class Value, class Wrap>
std::shared_ptr<win::IAsyncOperation<Value>> wrap_operation(OperationAbi<Raw>* raw,
                                                            const GUID& handler_iid, Wrap wrap) {
  return std::make_shared<Operation<Raw, Value, Wrap>>(raw, handler_iid, std::move(wrap));
}

class StartupTask final : public win::IStartupTask {
 public:
  explicit StartupTask(StartupTaskAbi* task) : task_(hold(task)) {}

  win::HRESULT RequestEnableAsync(
      std::shared_ptr<win::IAsyncOperation<std::int32_t>>* operation) override {
    OperationAbi<std::int32_t>* raw = nullptr;
    const HRESULT hr = task_->RequestEnableAsync(&raw);
    if (FAILED(hr)) return hr;
    if (raw == nullptr) return E_POINTER;
    *operation = wrap_operation<std::int32_t, std::int32_t>(
        raw, kIidHandlerOfState, [](std::int32_t state) { return state; });
    return S_OK;
  }
  win::HRESULT Disable() override { return task_->Disable(); }
  win::HRESULT get_State(std::int32_t* state) override { return task_->get_State(state); }

 private:
  std::shared_ptr<StartupTaskAbi> task_;
};

class Statics final : public win::IStartupTaskStatics {
 public:
  Statics(const Runtime& runtime, StartupTaskStaticsAbi* statics)
      : runtime_(runtime), statics_(hold(statics)) {}

  win::HRESULT GetAsync(
      std::u16string_view task_id,
      std::shared_ptr<win::IAsyncOperation<std::shared_ptr<win::IStartupTask>>>* op) override {
    String id(runtime_, task_id);
    if (!id.ok()) return E_OUTOFMEMORY;
    OperationAbi<StartupTaskAbi*>* raw = nullptr;
    const HRESULT hr = statics_->GetAsync(id.get(), &raw);
    if (FAILED(hr)) return hr;
    if (raw == nullptr) return E_POINTER;
    *op = wrap_operation<StartupTaskAbi*, std::shared_ptr<win::IStartupTask>>(
        raw, kIidHandlerOfTask, [](StartupTaskAbi* task) -> std::shared_ptr<win::IStartupTask> {
          if (task == nullptr) return nullptr;
          return std::make_shared<StartupTask>(task);  // takes the reference GetResults gave
        });
    return S_OK;
  }

 private:
  const Runtime& runtime_;
  std::shared_ptr<StartupTaskStaticsAbi> statics_;
};

}  // namespace

std::shared_ptr<win::IStartupTaskStatics> winrt_startup_task_statics() {
  const Runtime* rt = runtime();
  if (rt == nullptr) return nullptr;
  String name(*rt, u"Windows.ApplicationModel.StartupTask");
  if (!name.ok()) return nullptr;
  StartupTaskStaticsAbi* statics = nullptr;
  if (FAILED(rt->get_activation_factory(name.get(), kIidStartupTaskStatics,
                                        reinterpret_cast<void**>(&statics))) ||
      statics == nullptr) {
    return nullptr;
  }
  return std::make_shared<Statics>(*rt, statics);
}

}  // namespace pv::winrt
