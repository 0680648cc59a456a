// The plain rename loop that bench/rename_wine.sh sets beside Parvex's
// rename: every IMG_NNNNN.jpg of a folder moved to photo_NNNNN.JPG with one
// MoveFileExW each (no replacing, as Parvex moves), nothing else. With
// "probe" it first asks GetFileAttributesExW whether each new name is
// taken, as a rename preview does. Prints the seconds of the moves alone.
//
//   move_loop_windows.exe FOLDER COUNT [probe]
//
// Cross-built by the script with x86_64-w64-mingw32-g++-posix; run under
// Wine.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: move_loop_windows FOLDER COUNT [probe]\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  const int count = _wtoi(argv[2]);
  const bool probe = argc > 3 && std::wstring(argv[3]) == L"probe";
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  int taken = 0;
  for (int i = 1; i <= count; ++i) {
    wchar_t from[64], to[64];
    swprintf(from, 64, L"IMG_%05d.jpg", i);
    swprintf(to, 64, L"photo_%05d.JPG", i);
    const std::wstring source = folder + L"\\" + from;
    const std::wstring target = folder + L"\\" + to;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (probe && GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data))
      ++taken;
    if (!MoveFileExW(source.c_str(), target.c_str(), 0)) {
      std::fprintf(stderr, "move %d failed: error %lu\n", i, GetLastError());
      return 1;
    }
  }
  QueryPerformanceCounter(&end);
  const double seconds =
      static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  std::printf("%.3f\n", seconds);
  return taken == 0 ? 0 : 1;
}
