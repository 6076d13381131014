#include "sandbox.hpp"

namespace classroom {

const limits compile_limits{20, 2LL << 30, 64LL << 20, 64, 40, 64 << 10};
const limits run_limits{20, 1LL << 30, 64LL << 20, 64, 40, 64 << 10};

std::string outcome::words() const { return "not started: the sandbox is not built yet"; }

outcome run_sandboxed(const std::string&, const std::vector<std::string>&, const limits&,
                      const std::vector<std::string>&, const std::vector<std::string>&) {
    outcome o{outcome::end::not_started};
    return o;
}

}  // namespace classroom
