#include "platform/firewall.h"

// windows.h (through win.h) before the COM and firewall headers.
#include "platform/windows/win.h"

#include <netfw.h>
#include <objbase.h>
#include <oleauto.h>

#include <functional>

namespace velkor::platform {

namespace {

template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** put() { return &p; }
};

struct Bstr {
  BSTR b;
  explicit Bstr(const std::wstring& s) : b(::SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(b); }
};

std::string hr_text(const char* step, HRESULT hr) {
  return std::string(step) + ": " + win::error_text(static_cast<DWORD>(HRESULT_CODE(hr)));
}

// COM for the calling thread, for the length of one call (the core's threads come and go).
struct ComScope {
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ComScope() = default;
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr)) ::CoUninitialize();
  }
  // A thread that already chose the other model still has COM.
  bool ok() const { return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE; }
};

Result<void> with_rules(const std::function<HRESULT(INetFwRules*, std::string&)>& f) {
  ComScope com;
  if (!com.ok()) return fail(hr_text("COM", com.hr));
  ComPtr<INetFwPolicy2> policy;
  HRESULT hr = ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                  reinterpret_cast<void**>(policy.put()));
  if (FAILED(hr)) return fail(hr_text("firewall policy", hr));
  ComPtr<INetFwRules> rules;
  hr = policy->get_Rules(rules.put());
  if (FAILED(hr)) return fail(hr_text("firewall rules", hr));
  std::string step;
  hr = f(rules.p, step);
  if (FAILED(hr)) return fail(hr_text(step.c_str(), hr));
  return {};
}

class WindowsFirewall final : public Firewall {
 public:
  Result<void> block(const std::string& name, const std::filesystem::path& program) override {
    if (auto r = remove(name); !r) return r;
    return with_rules([&](INetFwRules* rules, std::string& step) {
      ComPtr<INetFwRule> rule;
      step = "new rule";
      HRESULT hr = ::CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule),
                                      reinterpret_cast<void**>(rule.put()));
      if (FAILED(hr)) return hr;
      Bstr bname(win::wide(name)), app(program.wstring()), group(L"Velkor");
      step = "rule fields";
      if (FAILED(hr = rule->put_Name(bname.b))) return hr;
      if (FAILED(hr = rule->put_ApplicationName(app.b))) return hr;
      if (FAILED(hr = rule->put_Grouping(group.b))) return hr;
      if (FAILED(hr = rule->put_Direction(NET_FW_RULE_DIR_OUT))) return hr;
      if (FAILED(hr = rule->put_Action(NET_FW_ACTION_BLOCK))) return hr;
      if (FAILED(hr = rule->put_Profiles(NET_FW_PROFILE2_ALL))) return hr;
      if (FAILED(hr = rule->put_Enabled(VARIANT_TRUE))) return hr;
      step = "add rule";
      return rules->Add(rule.p);
    });
  }

  Result<void> remove(const std::string& name) override {
    return with_rules([&](INetFwRules* rules, std::string& step) {
      Bstr bname(win::wide(name));
      ComPtr<INetFwRule> found;
      // Item fails for a name that is not there: nothing to remove.
      if (FAILED(rules->Item(bname.b, found.put()))) return S_OK;
      step = "remove rule";
      return rules->Remove(bname.b);
    });
  }
};

}  // namespace

std::unique_ptr<Firewall> system_firewall() { return std::make_unique<WindowsFirewall>(); }

}  // namespace velkor::platform
