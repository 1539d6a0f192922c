#include "live_state.hpp"

#include <atomic>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

extern "C" void __register_frame(const void* begin);
extern "C" void __deregister_frame(const void* begin);

namespace N64Zorvek {

namespace {

size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t round_up(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// A fresh read-write mapping of `size` bytes, or null.
void* map_writable(size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

// Code mappings of finished outputs, kept for the next translation: a fresh mapping costs three
// system calls and a page fault for every page it fills, a kept one one change of protection each
// way. A kept mapping stays as its output left it (code read-execute, call-site targets read-write)
// until it is taken, and is made read-write whole before anything is written to it.
class KeptMappings {
public:
    // The smallest kept mapping of `size` to twice `size` bytes, the last kept of those as small,
    // made read-write, with its size; a null mapping when none fits.
    std::pair<void*, size_t> take(size_t size) {
        std::pair<void*, size_t> found{nullptr, 0};
        {
            const std::lock_guard lock(mutex_);
            auto best = mappings_.end();
            for (auto it = mappings_.begin(); it != mappings_.end(); ++it) {
                if (it->second >= size && it->second <= 2 * size &&
                    (best == mappings_.end() || it->second <= best->second)) {
                    best = it;
                }
            }
            if (best == mappings_.end()) {
                return found;
            }
            found = *best;
            mappings_.erase(best);
        }
        if (mprotect(found.first, found.second, PROT_READ | PROT_WRITE) != 0) {
            munmap(found.first, found.second);
            return {nullptr, 0};
        }
        return found;
    }

    // Keeps a mapping in place of the one kept longest when there are enough: the next program to
    // translate is most likely the one just freed again.
    void keep(void* memory, size_t size) {
        std::pair<void*, size_t> oldest{nullptr, 0};
        {
            const std::lock_guard lock(mutex_);
            if (mappings_.size() == capacity) {
                oldest = mappings_.front();
                mappings_.erase(mappings_.begin());
            }
            mappings_.emplace_back(memory, size);
        }
        if (oldest.first != nullptr) {
            munmap(oldest.first, oldest.second);
        }
    }

private:
    // Enough for the few programs a process translates at once; more would only hold memory.
    static constexpr size_t capacity = 4;
    std::mutex mutex_;
    std::vector<std::pair<void*, size_t>> mappings_;
};

// Never destroyed: outputs with static lifetime give their code back after every destructor ran.
KeptMappings& kept_mappings() {
    static KeptMappings* const mappings = new KeptMappings;
    return *mappings;
}

// Where the last mapping near a target ended. Mappings for targets close together (every shim's
// is an export of the program) are tried there first: each then takes one system call, where the
// walk from the target would step past every mapping made before it.
std::atomic<uint64_t> next_near_mapping{0};

// A fresh read-write mapping of `size` bytes within a rel32 jump of `target` where a free place
// is found close by, else anywhere; null when there is no memory at all.
void* map_writable_near(uint64_t target, size_t size) {
    constexpr uint64_t step = uint64_t{1} << 24;
    constexpr uint64_t reach = uint64_t{1} << 30;
    const uint64_t page_start = target & ~(uint64_t{page_size()} - 1);
    auto map_at = [size](uint64_t hint) -> void* {
        void* memory = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (memory == reinterpret_cast<void*>(hint)) {
            next_near_mapping.store(hint + size);
            return memory;
        }
        if (memory != MAP_FAILED) { // a kernel that takes the flag for a hint put it elsewhere
            munmap(memory, size);
        }
        return nullptr;
    };
    const uint64_t next = next_near_mapping.load();
    if (next != 0 && (next > page_start ? next - page_start : page_start - next) < reach) {
        if (void* memory = map_at(next)) {
            return memory;
        }
    }
    for (uint64_t distance = step; distance < reach; distance += step) {
        for (const uint64_t hint : {page_start - distance, page_start + distance}) {
            if (void* memory = map_at(hint)) {
                return memory;
            }
        }
    }
    return map_writable(size);
}

} // namespace

LiveGeneratorOutput LiveGenerator::finish() {
    State& s = *state_;
    live::Assembler& a = s.a;
    LiveGeneratorOutput output;
    if (s.finished || failed()) {
        return output;
    }
    s.finished = true;
    for (size_t callee : s.called_functions) {
        if (!s.started[callee]) {
            std::fprintf(stderr, "Live generator: a call to function %zu, which was never translated\n",
                         callee);
            return output;
        }
    }
    // Jump tables, read-only with the code.
    for (const State::Switch& sw : s.finished_switches) {
        a.align(AlignMode::kData, 8);
        a.bind(sw.table);
        for (const Label& entry : sw.entries) {
            a.embedLabel(entry, 8);
        }
    }
    // The call-site targets start on a page of their own (a section aligned to pages), which stays
    // writable but not executable.
    const size_t page = page_size();
    asmjit::Section* slots = nullptr;
    if (s.code.newSection(&slots, ".slots", SIZE_MAX, SectionFlags::kNone, static_cast<uint32_t>(page)) !=
        kErrorOk) {
        return output;
    }
    a.section(slots);
    for (const State::CallSite& site : s.call_sites) {
        a.bind(site.slot);
        a.embedLabel(site.unbound_stub, 8);
    }
    if (s.errors.failed || s.code.flatten() != kErrorOk || s.code.resolveUnresolvedLinks() != kErrorOk) {
        return output;
    }
    const size_t slots_start = round_up(s.code.textSection()->realSize(), page);
    const size_t needed = round_up(s.code.codeSize() + 1, page);
    auto [memory, size] = kept_mappings().take(needed);
    if (memory == nullptr) {
        memory = map_writable(needed);
        size = needed;
    }
    if (memory == nullptr) {
        return output;
    }
    const uint64_t base = reinterpret_cast<uint64_t>(memory);
    // Padded to the whole mapping, a kept one holds nothing of the code it held before.
    if (s.code.relocateToBase(base) != kErrorOk ||
        s.code.copyFlattenedData(memory, size, CopySectionFlags::kPadTargetBuffer) != kErrorOk ||
        mprotect(memory, slots_start, PROT_READ | PROT_EXEC) != 0) {
        munmap(memory, size);
        return output;
    }
    output.code = memory;
    output.code_size = s.code.codeSize();
    output.mapping_size_ = size;
    output.functions.resize(s.entries.size(), nullptr);
    for (size_t i = 0; i < s.entries.size(); i++) {
        if (s.started[i]) {
            output.functions[i] =
                reinterpret_cast<zorvek_func*>(base + s.code.labelOffsetFromBase(s.entries[i]));
        }
    }
    for (const State::CallSite& site : s.call_sites) {
        auto* slot = reinterpret_cast<uint64_t*>(base + s.code.labelOffsetFromBase(site.slot));
        if (site.is_import) {
            output.import_sites.emplace(static_cast<size_t>(site.key), slot);
        } else {
            output.reference_symbol_sites.emplace_back(site.key, slot);
        }
    }
    output.string_literals = std::move(s.names);
    output.unwind_info_ = unwind_info(base, s.finished_functions);
    __register_frame(output.unwind_info_.data());
    output.good = true;
    return output;
}

LiveGeneratorOutput::LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept {
    *this = std::move(other);
}

LiveGeneratorOutput& LiveGeneratorOutput::operator=(LiveGeneratorOutput&& other) noexcept {
    if (this != &other) {
        release();
        good = std::exchange(other.good, false);
        string_literals = std::move(other.string_literals);
        code = std::exchange(other.code, nullptr);
        code_size = std::exchange(other.code_size, 0);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
        functions = std::move(other.functions);
        reference_symbol_sites = std::move(other.reference_symbol_sites);
        import_sites = std::move(other.import_sites);
        unwind_info_ = std::move(other.unwind_info_);
    }
    return *this;
}

LiveGeneratorOutput::~LiveGeneratorOutput() {
    release();
}

void LiveGeneratorOutput::release() {
    if (!unwind_info_.empty()) {
        __deregister_frame(unwind_info_.data());
        unwind_info_.clear();
    }
    if (code != nullptr) {
        kept_mappings().keep(code, mapping_size_);
        code = nullptr;
    }
}

void LiveGeneratorOutput::set_reference_symbol_target(size_t site, zorvek_func* target) {
    __atomic_store_n(reference_symbol_sites[site].second, reinterpret_cast<uint64_t>(target),
                     __ATOMIC_RELEASE);
}

void LiveGeneratorOutput::set_import_target(size_t import_index, zorvek_func* target) {
    auto [first, last] = import_sites.equal_range(import_index);
    for (auto it = first; it != last; ++it) {
        __atomic_store_n(it->second, reinterpret_cast<uint64_t>(target), __ATOMIC_RELEASE);
    }
}

ShimFunction::ShimFunction(Target target, uint64_t value) {
    size_ = page_size();
    code_ = map_writable_near(address_of(target), size_);
    const uint64_t base = reinterpret_cast<uint64_t>(code_);
    CodeHolder code;
    code.init(Environment::host(), base);
    x86::Assembler a(&code);
    // rdi (rdram) and rsi (context) stay where the caller put them. The jump is a direct one when
    // the target is within reach of the page, as it nearly always is: a second indirect branch
    // right after the caller's would cost more than the export's own work.
    a.mov(x86::rdx, value);
    a.jmp(Imm(address_of(target)));
    if (code_ == nullptr || code.flatten() != kErrorOk || code.resolveUnresolvedLinks() != kErrorOk ||
        code.relocateToBase(base) != kErrorOk || code.codeSize() > size_ ||
        code.copyFlattenedData(code_, size_) != kErrorOk ||
        mprotect(code_, size_, PROT_READ | PROT_EXEC) != 0) {
        std::fprintf(stderr, "Cannot make a shim: out of executable memory\n");
        kavrin::error_handling::end_process(1);
    }
    func_ = reinterpret_cast<zorvek_func*>(code_);
}

ShimFunction::~ShimFunction() {
    munmap(code_, size_);
}

} // namespace N64Zorvek
