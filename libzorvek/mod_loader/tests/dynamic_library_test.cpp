/*
 * Loads small test libraries from disk and checks them in layers: the symbols a file exports, the
 * opening of a path with its API version, and the code handle that writes host values into a
 * library and finds its functions. The handle tests open the same file through a LibraryView as
 * well; the dynamic linker maps a file once per process, so the view reads the variables the
 * handle wrote. Reference symbols resolve through the process-wide overlay registry, so the
 * fixture fills that registry before a handle is made and empties it afterwards.
 */
#include "library_fixture.hpp"
#include "zorvek/overlays.hpp"
#include "zorvek/testing/registry_reset.hpp"

#include <dlfcn.h>

namespace zorvek::mods {
namespace {

using namespace zorvek::mods::testing;

// The variables through which an offline library receives the host's values. The handle tests read
// several of them back by these names.
const std::set<std::string> host_variables = {
    "imported_funcs", "reference_symbol_funcs",      "base_event_index",  "zorvek_trigger_event",
    "get_function",   "cop0_status_write",           "cop0_status_read",  "switch_error",
    "do_break",       "reference_section_addresses", "section_addresses",
};
// Both offline_export and mod_func_1 are exported, so a lookup by index where a name is due would
// still find a function; only the value it returns tells the two apart.
const std::set<std::string> offline_functions = {"mod_func_0", "offline_export", "mod_func_1",
                                                 "mod_func_2", "mod_func_3",     "mod_func_4"};

// The set is taken by value, so the caller's copy stays whole. Erasing a name that the set lacks
// changes nothing.
std::set<std::string> without(std::set<std::string> names, const std::string& name) {
    names.erase(name);
    return names;
}

// The full contract has 18 names: 11 host variables, 6 functions and the version symbol. Naming
// one as missing gives the 17 that a deliberately incomplete library exports.
std::set<std::string> offline_exports(const std::string& missing = "") {
    std::set<std::string> names = host_variables;
    names.insert(offline_functions.begin(), offline_functions.end());
    names.insert("zorvek_api_version");
    return without(names, missing);
}

// The sets are compared for equality, so a helper symbol that leaks out of a library fails the
// test just as a missing one does. The libraries with API version 2 and 0 export the same names as
// offline_mod.
TEST(TestLibraries, ExportTheirContractAndNothingElse) {
    const std::pair<std::string, std::set<std::string>> cases[] = {
        {"offline_mod", offline_exports()},
        {"offline_api_2", offline_exports()},
        {"offline_api_0", offline_exports()},
        {"offline_no_api", offline_exports("zorvek_api_version")},
        {"offline_no_section_addresses", offline_exports("section_addresses")},
        {"offline_no_mod_func_3", offline_exports("mod_func_3")},
        {"native_mod", {"zorvek_api_version", "native_add", "native_helped", "offline_export"}},
        {"native_helper", {"native_helper_value"}},
    };
    for (const auto& [name, exports] : cases) {
        EXPECT_EQ(exported_symbols(test_library(name)), exports) << name;
    }
}

// A library's contract variables must not be bound to a program symbol of the same name.
TEST(TestLibraries, TheProgramExportsNoContractName) {
    // On Linux /proc/self/exe is the running test program. The dynamic linker looks in the program
    // before the library it loads, so a name exported here would take the place of the library's
    // own variable, and the library's code and the host would no longer share one copy.
    const std::set<std::string> program = exported_symbols("/proc/self/exe");
    for (const std::string& name : offline_exports()) {
        EXPECT_EQ(program.count(name), 0u) << name;
    }
}

// A library without the version symbol still loads and reports -1, which keeps it apart from one
// that states version 0.
TEST(DynamicLibrary, LoadsByAbsolutePathAndReadsTheApiVersion) {
    const std::pair<std::string, int32_t> cases[] = {
        {"offline_mod", 1}, {"offline_api_2", 2}, {"offline_api_0", 0}, {"offline_no_api", -1}};
    for (const auto& [name, version] : cases) {
        // The path is made relative to the current folder, so the constructor is given one that
        // depends on where the process stands.
        const DynamicLibrary library(std::filesystem::relative(test_library(name)));
        ASSERT_NE(library.handle, nullptr) << name;
        EXPECT_EQ(library.api_version, version) << name;
        // The offline functions are numbered 0 to 4, so 4 is the last that can be found and 5 the
        // first that has to give null.
        EXPECT_NE(library.get_symbol("mod_func_4"), nullptr) << name;
        EXPECT_EQ(library.get_symbol("mod_func_5"), nullptr) << name;
    }
}

// Covers both ways a load fails: no file at the path, and a file that is not a shared object.
TEST(DynamicLibrary, AFileThatDoesNotLoadLeavesNoHandleAndTheReasonOnStderr) {
    TempDir folder;
    write_file(folder / "not_a_library.so", "text");
    for (const std::filesystem::path& path : {folder / "missing.so", folder / "not_a_library.so"}) {
        ::testing::internal::CaptureStderr();
        // The reason is printed during construction, so the capture has to start before this line,
        // and it is started anew for each path.
        const DynamicLibrary library(path);
        const std::string error = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(library.handle, nullptr);
        // On glibc a null handle means RTLD_DEFAULT to dlsym, a search of the whole process, so a
        // null answer from a library that did not load is worth its own check.
        EXPECT_EQ(library.get_symbol("zorvek_api_version"), nullptr);
        EXPECT_NE(error.find(path.filename().string()), std::string::npos) << error;
    }
}

// A relative path is resolved against the current folder, so the test removes that folder while
// the process is still in it, which leaves the system no path to report for it.
TEST(DynamicLibrary, ARelativePathWithoutAWorkingFolderIsNotLoaded) {
    const std::filesystem::path previous = std::filesystem::current_path();
    {
        TempDir gone;
        std::filesystem::current_path(gone.path());
        std::filesystem::remove_all(gone.path());
    }
    ::testing::internal::CaptureStderr();
    // A bare file name has no slash, and dlopen would look for such a name along the library
    // search path instead of in the current folder.
    const DynamicLibrary library("offline_mod.so");
    const std::string error = ::testing::internal::GetCapturedStderr();
    // The current folder belongs to the whole process. Later tests make relative paths from it, so
    // it is put back before anything else runs.
    std::filesystem::current_path(previous);
    EXPECT_EQ(library.handle, nullptr);
    EXPECT_NE(error.find("offline_mod.so"), std::string::npos) << error;
}

// native_mod needs native_helper.so. Copied alone into a folder it has to fail and name the
// helper; with the helper beside it, it has to load.
TEST(DynamicLibrary, FindsItsDependenciesBesideItself) {
    TempDir alone;
    std::filesystem::copy_file(test_library("native_mod"), alone / "native_mod.so");
    // Only meaningful while no other test of this process has loaded the helper already.
    if (dlopen("native_helper.so", RTLD_NOW | RTLD_NOLOAD) == nullptr) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(DynamicLibrary(alone / "native_mod.so").handle, nullptr);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("native_helper.so"), std::string::npos);
    }

    // A second folder gives the library a new path, so this load does not depend on the outcome of
    // the first.
    TempDir together;
    for (const char* name : {"native_mod", "native_helper"}) {
        std::filesystem::copy_file(test_library(name), together / (std::string(name) + ".so"));
    }
    const DynamicLibrary library(together / "native_mod.so");
    ASSERT_NE(library.handle, nullptr);
    EXPECT_EQ(call(reinterpret_cast<zorvek_func*>(library.get_symbol("native_helped"))), 0x5150);
}

TEST(OfflineLibraryPath, IsThePackageWithTheSharedObjectExtension) {
    // Only the last extension is replaced: "x.offline.nzm" keeps its ".offline" part.
    EXPECT_EQ(offline_library_path("/data/mods/x.offline.nzm"), "/data/mods/x.offline.so");
    EXPECT_EQ(offline_library_path("mods/plain.nzm"), "mods/plain.so");
}

// What the recording event trigger saw last.
uint32_t triggered_event = 0;
// Keeps just the latest index, so a test reads it right after the call that fires the event.
void record_event(uint8_t*, zorvek_context*, uint32_t event_index) {
    triggered_event = event_index;
}
// This function and the stubs after it do no work. The tests compare their addresses with the
// pointers found in the library's variables.
zorvek_func* lookup(uint32_t) {
    return nullptr;
}
void status_write(zorvek_context*, uint32_t) {}
int64_t status_read(zorvek_context*) {
    return 0;
}
void on_switch_error(const char*, uint32_t, uint32_t) {}
void on_break(uint32_t) {}

// Two game sections, one function each, and one manual patch symbol.
class OfflineHandleTest : public ::testing::Test {
protected:
    // The registry is shared by the whole process, so it is cleared first in case an earlier test
    // left entries, and init_overlays comes last, once the sections and the patch symbols are
    // registered.
    void SetUp() override {
        overlays::reset_for_tests();
        overlays::register_overlays({game_sections.data(), game_sections.size(), game_sections.size()},
                                    nullptr, 0);
        overlays::register_manual_patch_symbols(manual_symbols);
        overlays::init_overlays();
    }
    // Empties the registry before the fixture's tables are destroyed, so no later test meets
    // entries that came from them.
    void TearDown() override { overlays::reset_for_tests(); }

    // The values stand in the order of the struct's members. The first, 40, is the base event
    // index: the library's own event 1 reaches the host as 41.
    ModCodeHandleInputs inputs() const {
        return {40,          record_event,    lookup,   status_write,
                status_read, on_switch_error, on_break, section_table};
    }

    // numbered<N> returns N, so the result of a call shows which function a table entry led to.
    FuncEntry section_0_functions[1] = {{numbered<10>, 0x40, 0x20}};
    FuncEntry section_1_functions[1] = {{numbered<11>, 0x10, 0x20}};
    std::vector<SectionTableEntry> game_sections = {
        {0x1000, 0x80000400, 0x100, section_0_functions, 1, nullptr, 0, 0},
        {0x2000, 0x80100000, 0x100, section_1_functions, 1, nullptr, 0, 1},
    };
    // The registration call is given no length; the null entry ends the list.
    ManualPatchSymbol manual_symbols[2] = {{0x8F000010, numbered<12>}, {0, nullptr}};
    // Repeats the load addresses of game_sections in the same order, so an index means the same
    // section in both.
    const uint32_t section_table[2] = {0x80000400, 0x80100000};
    const N64Zorvek::TranslationContext context = offline_context();
};

// Follows a library through its whole setup: the host values are written on construction, then the
// imports, the section addresses and the reference symbols are filled in, with a call into the
// library where the effect can be seen.
TEST_F(OfflineHandleTest, AGoodLibraryGetsTheHostValuesAndAnswersForItsFunctions) {
    const LibraryView view(test_library("offline_mod"));
    DynamicLibraryCodeHandle handle(test_library("offline_mod"), context, inputs());
    ASSERT_TRUE(handle.good());
    EXPECT_EQ(handle.get_api_version(), 1u);
    EXPECT_EQ(handle.get_base_event_index(), 40u);
    EXPECT_EQ(view.variable<decltype(&lookup)>("get_function"), lookup);
    EXPECT_EQ(view.variable<decltype(&status_write)>("cop0_status_write"), status_write);
    EXPECT_EQ(view.variable<decltype(&status_read)>("cop0_status_read"), status_read);
    EXPECT_EQ(view.variable<decltype(&on_switch_error)>("switch_error"), on_switch_error);
    EXPECT_EQ(view.variable<decltype(&on_break)>("do_break"), on_break);

    // A named function is looked up under its name only.
    EXPECT_EQ(call(host_function(handle.get_function_handle(1))), 101);
    // The answer is entry 1 of section_table, so the library reads the table that the host handed
    // over.
    EXPECT_EQ(call(host_function(handle.get_function_handle(4))), 0x80100000);
    call(host_function(handle.get_function_handle(3)));
    EXPECT_EQ(triggered_event, 41u);

    // Function 0 calls import slot 1, so it answers 7 once the slot is filled.
    EXPECT_EQ(handle.set_imported_function(1, numbered<7>), CodeModLoadError::Good);
    EXPECT_EQ(call(host_function(handle.get_function_handle(0))), 7);
    EXPECT_EQ(handle.set_local_section_address(1, 0x81000100), CodeModLoadError::Good);
    EXPECT_EQ(view.variable<uint32_t[2]>("section_addresses")[1], 0x81000100u);

    std::string param;
    EXPECT_EQ(handle.populate_reference_symbols(context, param), CodeModLoadError::Good);
    EXPECT_EQ(param, "");
    // The entries follow the order of the context's references, not that of the game's tables:
    // section 1's function, the manual patch symbol, then section 0's function.
    const auto& entries = view.variable<zorvek_func* [3]>("reference_symbol_funcs");
    EXPECT_EQ(entries[0], numbered<11>);
    EXPECT_EQ(entries[1], numbered<12>);
    EXPECT_EQ(entries[2], numbered<10>);
    EXPECT_EQ(call(host_function(handle.get_function_handle(2))), 10);
}

TEST_F(OfflineHandleTest, TableIndicesPastTheContextWriteNothing) {
    const LibraryView view(test_library("offline_mod"));
    DynamicLibraryCodeHandle handle(test_library("offline_mod"), context, inputs());
    ASSERT_TRUE(handle.good());
    const auto& imports = view.variable<zorvek_func* [2]>("imported_funcs");
    const auto& sections = view.variable<uint32_t[2]>("section_addresses");
    EXPECT_EQ(handle.set_imported_function(0, numbered<1>), CodeModLoadError::Good);
    EXPECT_EQ(handle.set_local_section_address(0, 0x81000000), CodeModLoadError::Good);
    // Both arrays have two elements, so 2 is the first index past the end. SIZE_MAX catches
    // arithmetic that wraps: multiplied by an 8-byte pointer size it becomes -8, the slot just
    // before the array.
    for (const size_t index : {size_t{2}, size_t{3}, SIZE_MAX}) {
        EXPECT_EQ(handle.set_imported_function(index, numbered<2>), CodeModLoadError::InternalError);
        EXPECT_EQ(handle.set_local_section_address(index, 0x82000000), CodeModLoadError::InternalError);
    }
    EXPECT_EQ(imports[0], numbered<1>);
    EXPECT_EQ(sections[0], 0x81000000u);
}

TEST_F(OfflineHandleTest, AnUnknownGameFunctionIsNamedBySectionAndOffset) {
    N64Zorvek::TranslationContext with_unknown = offline_context();
    // Adds a jump to a section that the registry does not hold. The message gives both numbers in
    // hexadecimal: section 26 is 1a and offset 832 is 0x340.
    with_unknown.sections[1].relocs.push_back(jump_reloc(26, 832));
    DynamicLibraryCodeHandle handle(test_library("offline_mod"), with_unknown, inputs());
    ASSERT_TRUE(handle.good());
    std::string param;
    EXPECT_EQ(handle.populate_reference_symbols(with_unknown, param),
              CodeModLoadError::ReferenceSymbolMissing);
    EXPECT_EQ(param, "section: 1a func offset: 0x340");
}

// A library that lacks a symbol, or has another API version, keeps the values it started with.
TEST_F(OfflineHandleTest, FailedOrRefusedLibrariesAreNotWritten) {
    struct Case {
        std::string library;
        bool good;
        uint32_t api_version;
        size_t functions_found; // in index order, from 0
    };
    // Being good and having the right version are separate: a library with version 0, 2 or none is
    // good, and validate_api_version is what turns it down. The function search stops at the first
    // gap, so without mod_func_3 just indices 0 to 2 are found, although mod_func_4 is exported.
    const Case cases[] = {
        {"offline_no_section_addresses", false, 1, 5},
        {"offline_no_mod_func_3", false, 1, 3},
        {"offline_api_2", true, 2, 5},
        {"offline_api_0", true, 0, 5},
        {"offline_no_api", true, 0xFFFFFFFF, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const LibraryView view(test_library(c.library));
        const DynamicLibraryCodeHandle handle(test_library(c.library), context, inputs());
        EXPECT_EQ(handle.good(), c.good);
        EXPECT_EQ(handle.get_api_version(), c.api_version);
        std::string param;
        EXPECT_EQ(validate_api_version(handle.get_api_version(), param) == CodeModLoadError::Good,
                  c.api_version == 1);
        for (size_t i = 0; i < context.functions.size(); i++) {
            EXPECT_EQ(host_function(handle.get_function_handle(i)) != nullptr, i < c.functions_found) << i;
        }
        // 0xDEADBEEF is the value the library starts with; a handle that had written its inputs
        // would have left 40 here.
        EXPECT_EQ(view.variable<uint32_t>("base_event_index"), 0xDEADBEEFu);
        EXPECT_EQ(view.variable<decltype(&record_event)>("zorvek_trigger_event"), nullptr);
        EXPECT_EQ(view.variable<decltype(&lookup)>("get_function"), nullptr);
        EXPECT_EQ(view.variable<const uint32_t*>("reference_section_addresses"), nullptr);
    }
}

TEST_F(OfflineHandleTest, ALibraryThatDoesNotLoadIsNotGood) {
    TempDir folder;
    const DynamicLibraryCodeHandle handle(folder / "missing.offline.so", context, inputs());
    EXPECT_FALSE(handle.good());
}

} // namespace
} // namespace zorvek::mods
