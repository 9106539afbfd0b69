// A host that shows a window on the display named by its argument and runs its messages until
// the process ends: the on-screen tests close the server under it.
#include "platform/win/display.h"

#include <cstdio>
#include <string>

namespace {
LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, msg, wParam, lParam);
}
}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (argc < 2 || !UseDisplay(argv[1], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "LostProbe";
    RegisterClassExA(&wc);
    CreateWindowExA(0, "LostProbe", "probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                    nullptr, nullptr);
    DisplaySync(2000);
    std::printf("shown\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
    return 0;
}
