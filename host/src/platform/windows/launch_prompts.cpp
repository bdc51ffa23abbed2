// The launch's dialogs on Windows: a task dialog with the two choices as its
// buttons (common controls 6, which the executable's manifest asks for), or
// a message box where no task dialog is to be had.
#include "platform/launch_prompts.h"

#include <windows.h>

#include <commctrl.h>

#include "core/wide_text.h"

namespace nomlark::platform {
namespace {

constexpr int kAccept = 100;
constexpr int kDecline = 101;

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Looked up when needed: a program without common controls 6 has no task
// dialog, and must still start.
TaskDialogIndirectFn task_dialog() {
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  if (!controls) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFn>(
      reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

// The dialog's answer: a button id, or nothing when no task dialog ran.
std::optional<int> run_task_dialog(const std::wstring& title, const std::wstring& message, const std::wstring& detail,
                                   PCWSTR icon, const TASKDIALOG_BUTTON* buttons, UINT count, int default_button) {
  const auto show = task_dialog();
  if (!show) return std::nullopt;
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = icon;
  config.pszMainInstruction = message.c_str();
  config.pszContent = detail.c_str();
  config.pButtons = buttons;
  config.cButtons = count;
  config.nDefaultButton = default_button;
  if (count == 0) config.dwCommonButtons = TDCBF_OK_BUTTON;
  int pressed = 0;
  if (FAILED(show(&config, &pressed, nullptr, nullptr))) return std::nullopt;
  return pressed;
}

class WindowsPrompts final : public LaunchPrompts {
 public:
  std::optional<bool> ask(const Question& question) override {
    const std::wstring accept = widen(question.accept);
    const std::wstring decline = widen(question.decline);
    const TASKDIALOG_BUTTON buttons[] = {{kAccept, accept.c_str()}, {kDecline, decline.c_str()}};
    // Enter waits: ending a program is never the choice of a stray key.
    if (const auto pressed = run_task_dialog(widen(question.title), widen(question.message), widen(question.detail),
                                             TD_WARNING_ICON, buttons, 2, kDecline))
      return *pressed == kAccept;
    const std::wstring text = widen(question.message + "\n\n" + question.detail + "\n\nYes: " + question.accept +
                                    ".\nNo: " + question.decline + ".");
    return MessageBoxW(nullptr, text.c_str(), widen(question.title).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
  }

  void tell(const Notice& notice) override {
    if (run_task_dialog(widen(notice.title), widen(notice.message), widen(notice.detail), TD_INFORMATION_ICON, nullptr,
                        0, IDOK))
      return;
    const std::wstring text = widen(notice.message + "\n\n" + notice.detail);
    MessageBoxW(nullptr, text.c_str(), widen(notice.title).c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }
};

}  // namespace

std::unique_ptr<LaunchPrompts> make_launch_prompts() { return std::make_unique<WindowsPrompts>(); }

}  // namespace nomlark::platform
