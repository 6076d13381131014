// What the benchmark files share: the surface they draw on.
#ifndef GENV_BENCH_HPP
#define GENV_BENCH_HPP

namespace genv {
class canvas;
}

namespace bench {

// The 500 x 500 off-screen canvas that both sides of a primitive benchmark draw on.
genv::canvas& target();

}  // namespace bench

#endif
