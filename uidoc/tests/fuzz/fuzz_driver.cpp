// A small mutation driver for the fuzz targets where libFuzzer is not available (GCC builds): it
// runs the seed files given on the command line, then mutated copies of them (bit flips, token
// insertions, deletions, duplications) from a fixed random seed for a bounded time. Under the
// sanitizer build every run is checked by AddressSanitizer and UndefinedBehaviorSanitizer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Defined by the fuzz target linked with this driver. It is the entry point libFuzzer calls too,
// so a target needs no change to run under either.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    double seconds = 3.0;
    // The built-in seeds keep the list from being empty when no files are given; the random pick
    // below takes a remainder by its size.
    std::vector<std::string> seeds{"", "<", "<rml><body><div>x</div></body></rml>", "a{b:c}",
                                   "#x .y > z:hover{}"};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The prefix is 10 characters long, hence the substr(10) that leaves the
        // number.
        if (argument.rfind("--seconds=", 0) == 0) {
            seconds = std::stod(argument.substr(10));
            continue;
        }
        // Binary mode keeps the seed's bytes unchanged. A file that can't be opened contributes an
        // empty seed.
        std::ifstream file(argument, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        seeds.push_back(text.str());
    }
    // Whole fragments that flips of single bits would hardly ever assemble. They cover markup,
    // style values, extreme numbers, incomplete UTF-8 sequences and the binding grammar.
    static const char* const tokens[] = {"<",
                                         ">",
                                         "</",
                                         "/>",
                                         "<div>",
                                         "</div>",
                                         "<span>",
                                         "<br/>",
                                         "&amp;",
                                         "&#",
                                         "&nbsp;",
                                         "\"",
                                         "=",
                                         "{",
                                         "}",
                                         ":",
                                         ";",
                                         ",",
                                         "(",
                                         ")",
                                         "%",
                                         "px",
                                         "dp",
                                         "em",
                                         "#",
                                         ".",
                                         ">",
                                         " ",
                                         "\n",
                                         "display:flex;",
                                         "position:absolute;",
                                         "width:50%;",
                                         "overflow:auto;",
                                         "flex:1 0 0;",
                                         "rgba(1,2,3,0.5)",
                                         "\xff",
                                         "\xc3",
                                         "\xe2\x82",
                                         "-1e38px",
                                         "1e38",
                                         "nan",
                                         "style=\"",
                                         "border-radius:9999px;",
                                         "letter-spacing:-100px;",
                                         "font-size:0;",
                                         "[",
                                         "]",
                                         "?",
                                         "|",
                                         "&&",
                                         "||",
                                         "==",
                                         "!",
                                         "'",
                                         "{{",
                                         "}}",
                                         "count",
                                         "names[0]",
                                         "call("};
    // With a fixed seed the same seed files in the same order give the same sequence of inputs;
    // only how far a run gets depends on the machine's speed.
    std::mt19937 random(1234);
    uint64_t runs = 0;
    for (const std::string& seed : seeds) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
        ++runs;
    }
    // Taken after the unmodified seeds have run, so those are always completed and don't use up
    // the time. The deadline is checked only between runs, so a slow input is not cut short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh copy each time: mutations add up within one input, 1 to 8 of them, but never
        // carry over to the next.
        std::string input = seeds[random() % seeds.size()];
        const int mutations = 1 + int(random() % 8);
        for (int m = 0; m < mutations; ++m) {
            // The range includes the size itself, so that insertions can also append at the end.
            const size_t position = input.empty() ? 0 : random() % (input.size() + 1);
            switch (random() % 4) {
            case 0:
                // An empty input has no byte to flip and would make the remainder below divide by
                // zero. The remainder is needed because position may equal the size: with 5 bytes,
                // position 5 wraps to byte 0.
                if (!input.empty())
                    input[position % input.size()] ^= char(1 << (random() % 8));
                break;
            case 1:
                input.insert(position, tokens[random() % std::size(tokens)]);
                break;
            case 2:
                // Removes up to 15 bytes; erase stops at the end of the string by itself, and at
                // position == size it removes nothing.
                input.erase(position, random() % 16);
                break;
            default: {
                const size_t length = random() % 64;
                // substr copies up to 63 bytes before the insertion changes the string, and
                // shortens the piece where the input ends sooner.
                input.insert(position, input.substr(random() % (input.size() + 1), length));
                break;
            }
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ++runs;
    }
    // Reached only if no run ended the process. The cast matches %llu, as the type behind uint64_t
    // differs between platforms.
    std::printf("%llu runs, no failure\n", static_cast<unsigned long long>(runs));
    return 0;
}
