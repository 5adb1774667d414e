// Vector<T> against std::vector for the operations the parser and callers
// use most: appends, front insertions, insertions in the middle and removals
// from the back, for a small and a heap-owning element type, on the bench
// kit.
#include <plumex/vector.h>

#include <testing/bench.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Appends run far more often than front or middle insertions because each of those shifts the
// elements already stored, so a pass costs roughly the square of its count.
constexpr std::int64_t APPENDS = 1'000'000;
constexpr std::int64_t FRONT_INSERTS = 20'000;
constexpr std::int64_t MIDDLE_INSERTS = 20'000;

// Builds the size label, for example count_of(20'000, "int") gives "20000 int".
std::string count_of(std::int64_t count, const char* type) {
    return std::to_string(count) + " " + type;
}

/// Times `fill` on a fresh vector of each kind, `count` elements per pass;
/// the vector is freed outside the timing.
template <class Vector, class Fill>
testkit::bench::Body filling(std::int64_t count, Fill fill) {
    // The body owns copies of `count` and `fill`, so it stays valid after filling() returns.
    return [count, fill](benchmark::State& state) {
        for (auto _ : state) {
            // Each pass starts from an empty vector so every pass times the same growth from
            // nothing.
            Vector v = Vector();
            fill(v, count);
            // Keeps the compiler from dropping the filled vector as unused.
            benchmark::DoNotOptimize(v);
            state.PauseTiming();
            // Assigning an empty vector releases the old storage while timing is paused, so
            // freeing stays out of the measurement.
            v = Vector();
            state.ResumeTiming();
        }
    };
}

// `make` turns the loop index into an element, so one set of loops serves both element types.
template <class T, class Make>
void register_for(const char* type, Make make) {
    using Ours = plumex::Vector<T>;
    using Peer = std::vector<T>;
    // Reports the element count as the items processed per pass.
    const auto items = [](std::int64_t count) { return static_cast<double>(count); };

    testkit::bench::compare(
        {"push_back", count_of(APPENDS, type), items(APPENDS)},
        filling<Ours>(APPENDS,
                      [make](Ours& v, std::int64_t n) {
                          for (std::int64_t i = 0; i < n; ++i) v.push_back(make(i));
                      }),
        {{"std::vector", filling<Peer>(APPENDS, [make](Peer& v, std::int64_t n) {
              for (std::int64_t i = 0; i < n; ++i) v.push_back(make(i));
          })}});

    testkit::bench::compare(
        {"push_front", count_of(FRONT_INSERTS, type), items(FRONT_INSERTS)},
        filling<Ours>(FRONT_INSERTS,
                      [make](Ours& v, std::int64_t n) {
                          // std::vector has no push_front, so its side inserts at begin(), which
                          // shifts every stored element.
                          for (std::int64_t i = 0; i < n; ++i) v.push_front(make(i));
                      }),
        {{"std::vector", filling<Peer>(FRONT_INSERTS, [make](Peer& v, std::int64_t n) {
              for (std::int64_t i = 0; i < n; ++i) v.insert(v.begin(), make(i));
          })}});

    testkit::bench::compare(
        {"insert_at_index (middle)", count_of(MIDDLE_INSERTS, type), items(MIDDLE_INSERTS)},
        filling<Ours>(MIDDLE_INSERTS,
                      [make](Ours& v, std::int64_t n) {
                          for (std::int64_t i = 0; i < n; ++i) {
                              // Inserts at the current midpoint: with 5 elements the new one goes
                              // to index 2, so each step shifts about half of them.
                              v.insert_at_index(make(i), v.size / 2);
                          }
                      }),
        {{"std::vector", filling<Peer>(MIDDLE_INSERTS, [make](Peer& v, std::int64_t n) {
              for (std::int64_t i = 0; i < n; ++i) {
                  // size() is unsigned, and iterator arithmetic takes a signed distance, hence the
                  // cast.
                  v.insert(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), make(i));
              }
          })}});

    // Each pass empties a vector filled outside the timing.
    testkit::bench::compare({"pop_back", count_of(APPENDS, type), items(APPENDS)},
                            [make](benchmark::State& state) {
                                for (auto _ : state) {
                                    state.PauseTiming();
                                    // Building and filling happen while timing is paused, so only
                                    // the removals are measured.
                                    auto v = Ours::create(APPENDS);
                                    for (std::int64_t i = 0; i < APPENDS; ++i) v.push_back(make(i));
                                    state.ResumeTiming();
                                    // The loop stops once pop_back returns a value that tests
                                    // false, which ends each pass with the vector empty.
                                    while (auto value = v.pop_back())
                                        benchmark::DoNotOptimize(*value);
                                }
                            },
                            {{"std::vector", [make](benchmark::State& state) {
                                  for (auto _ : state) {
                                      state.PauseTiming();
                                      Peer v;
                                      // Reserving keeps the untimed fill from reallocating as it
                                      // grows.
                                      v.reserve(APPENDS);
                                      for (std::int64_t i = 0; i < APPENDS; ++i)
                                          v.push_back(make(i));
                                      state.ResumeTiming();
                                      while (!v.empty()) {
                                          // Moving the last element out before pop_back matches
                                          // the other side, which also hands back each removed
                                          // value.
                                          T value = std::move(v.back());
                                          v.pop_back();
                                          benchmark::DoNotOptimize(value);
                                      }
                                  }
                              }}});
}

}  // namespace

int main(int argc, char** argv) {
    register_for<int>("int", [](std::int64_t i) { return static_cast<int>(i); });
    // Strings run from 0 to 23 characters, for example index 30 gives 6 x's, so sizes vary within
    // one pass.
    register_for<std::string>("std::string",
                              [](std::int64_t i) { return std::string(i % 24, 'x'); });
    // Runs every comparison registered above under the "plumex" name.
    return testkit::bench::run(argc, argv, "plumex");
}
