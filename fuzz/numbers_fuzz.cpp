// The number reading and the count reading against the reference, on any bytes an answer can
// hold. FUZZ_LEADING_NUMBER picks the number reading, else the count reading.
#include "fuzz/oracle.h"
#include "measure/numbers.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An answer reaches the readers as one character per byte, 100 at the most.
    std::u16string text;
    for (size_t i = 0; i < size && i < 100; ++i)
        text += static_cast<char16_t>(data[i]);
#ifdef FUZZ_LEADING_NUMBER
    const int16_t got = leading_number(text);
    const int16_t expected = oracle::leading_number(text);
#else
    const int16_t got = answer_count(text);
    const int16_t expected = oracle::answer_count(text);
#endif
    if (got != expected) {
        std::fprintf(stderr, "read %d, the reference reads %d\n", got, expected);
        std::abort();
    }
    return 0;
}
