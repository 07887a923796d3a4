// The profile answer, stored field by field.
#include "core/signin/auth_service.h"
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::world();
    fuzz::answerWith(demo::kPathProfile, fuzz::bytes(data, size), 1);
    fuzz::settle(signin::getUserProfile(nullptr));
    return 0;
}
