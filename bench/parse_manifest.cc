// ParseManifest of a manifest with the most entries allowed: time per parse (goal: median under
// 5 ms) and the heap the parse needs, counted by replacing the global allocator.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "fs/hex.h"
#include "manifest/parser.h"
#include "publisher/writer.h"

namespace {

// Live and peak heap bytes while counting is on. One thread allocates while it is on.
bool g_counting = false;
size_t g_live = 0;
size_t g_peak = 0;

// Each block carries its size in front, padded so the caller's pointer stays maximally aligned.
constexpr size_t kHeader = alignof(std::max_align_t);

void* CountedAllocate(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, &size, sizeof(size));
  if (g_counting) {
    g_live += size;
    if (g_live > g_peak) g_peak = g_live;
  }
  return static_cast<char*>(block) + kHeader;
}

void CountedFree(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof(size));
  if (g_counting && g_live >= size) g_live -= size;
  std::free(block);
}

vornix::ByteBuffer LargestManifest() {
  vornix::Manifest manifest;
  manifest.sequence = 123456;
  manifest.version = "2.17.4.30211";
  auto add = [&](std::string path, uint64_t size) {
    uint8_t bytes[32];
    uint64_t mix = std::hash<std::string>{}(path);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(mix);
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    std::string digest;
    vornix::AppendLowercaseHex(bytes, sizeof(bytes), digest);
    manifest.entries.push_back({std::move(path), digest, size});
  };
  // Paths under "assets/" sort before every required file, in the order they are made here.
  for (size_t i = 0; i < vornix::kMaxManifestEntries - 4; ++i) {
    char path[64];
    std::snprintf(path, sizeof(path), "assets/pack%03zu/Texture_%05zu.dds", i / 100, i);
    add(path, 100000 + i * 37);
  }
  add("launcher.exe", 812345);
  add("resources/app.asar", 51234567);
  add("updater.exe", 912345);
  add("vornix.tarnwick.exe", 31234567);
  const std::string text = vornix::FormatManifest(manifest);
  return vornix::ByteBuffer(text.begin(), text.end());
}

long VmHwmKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void BM_ParseManifest(benchmark::State& state) {
  const vornix::ByteBuffer text = LargestManifest();
  {
    vornix::Manifest check;
    if (!vornix::ParseManifest(text, check)) {
      state.SkipWithError("the generated manifest does not parse");
      return;
    }
  }
  g_live = 0;
  g_peak = 0;
  g_counting = true;
  {
    vornix::Manifest manifest;
    benchmark::DoNotOptimize(vornix::ParseManifest(text, manifest));
  }
  g_counting = false;
  const size_t peak = g_peak;

  for (auto _ : state) {
    vornix::Manifest manifest;
    benchmark::DoNotOptimize(vornix::ParseManifest(text, manifest));
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["VmHWM_KiB"] = static_cast<double>(VmHwmKiB());
}
BENCHMARK(BM_ParseManifest)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* pointer) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer) noexcept { CountedFree(pointer); }
void operator delete(void* pointer, size_t) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer, size_t) noexcept { CountedFree(pointer); }

BENCHMARK_MAIN();
