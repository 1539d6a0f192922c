/*
 * Exercises the record that holds a mod's loaded code: its native libraries, the exports and
 * events looked up by name, and the imports it declares. Real shared libraries are copied into the
 * mods folder and loaded, while a small code handle made from host functions stands in for
 * translated code. Lookups start from a mod, go to its code record and end in a function handle
 * that the tests call. The tests also pin down ownership: the record stays in place when the list
 * of mods grows, and closing the mods releases libraries and handle in a set order.
 */
#include "library_fixture.hpp"
#include "registry_fixture.hpp"
#include "zorvek/mod_loader/mod_code.hpp"
#include "zorvek/mod_loader/registry_access.hpp"

#include <dlfcn.h>

namespace zorvek::mods {
namespace {

using namespace zorvek::mods::testing;

// A code handle over a list of host functions, with a base event index, that notes on its
// destruction whether a given library was still loaded.
class ListCodeHandle final : public ModCodeHandle {
public:
    // Functions are found by their position in the list, so {numbered<5>, numbered<6>} makes index
    // 1 the function that returns 6.
    ListCodeHandle(std::vector<zorvek_func*> functions, uint32_t base_event_index)
        : functions_(std::move(functions)), base_event_index_(base_event_index) {}
    // Does nothing unless watch() was called. Otherwise it records whether the library is still in
    // the process at this very moment, which tells the order of destruction.
    ~ListCodeHandle() override {
        if (watched_library_ != nullptr) {
            // RTLD_NOLOAD gives a handle just when the library is already loaded and does not load
            // it. A handle obtained this way adds a reference, so it has to be closed again or the
            // check itself would keep the library loaded.
            void* still_loaded = dlopen(watched_library_->c_str(), RTLD_NOW | RTLD_NOLOAD);
            *library_loaded_at_destruction_ = still_loaded != nullptr;
            if (still_loaded != nullptr) {
                dlclose(still_loaded);
            }
        }
    }
    // Keeps the two pointers and copies nothing, so both the path and the flag must outlive the
    // handle.
    void watch(const std::filesystem::path* library, bool* loaded) {
        watched_library_ = library;
        library_loaded_at_destruction_ = loaded;
    }

    bool good() const override { return true; }
    uint32_t get_api_version() const override { return 1; }
    // These tests do not link code, so an unexpected import or section address comes back as an
    // error instead of passing unnoticed.
    CodeModLoadError set_imported_function(size_t, const FunctionHandle&) override {
        return CodeModLoadError::InternalError;
    }
    CodeModLoadError populate_reference_symbols(const N64Zorvek::TranslationContext&, std::string&) override {
        return CodeModLoadError::Good;
    }
    uint32_t get_base_event_index() const override { return base_event_index_; }
    CodeModLoadError set_local_section_address(size_t, uint32_t) override {
        return CodeModLoadError::InternalError;
    }
    FunctionHandle get_function_handle(size_t function_index) const override {
        // There is no range check; the index must come from an export entry that fits the list.
        return functions_[function_index];
    }

private:
    std::vector<zorvek_func*> functions_;
    uint32_t base_event_index_;
    const std::filesystem::path* watched_library_ = nullptr;
    bool* library_loaded_at_destruction_ = nullptr;
};

// One opened mod, a folder in the mods folder; native libraries go beside it.
class ModCodeTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        add_folder_mod("first", manifest_json("first"));
        scan();
        ASSERT_EQ(context->num_opened_mods(), 1u);
    }
    // Looks the mod up again on each call, because opening more mods can move the list's elements
    // and leave an older reference dangling.
    ModHandle& mod(size_t index = 0) { return ModLoaderAccess::opened_mods(*context)[index]; }
    // Copies a built library into the mods folder under `name`.
    void install_library(const std::string& library, const std::string& name) {
        std::filesystem::copy_file(test_library(library), mods_folder() / (name + ".so"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void install_native_mod() {
        install_library("native_mod", "native_mod");
        install_library("native_helper", "native_helper");
    }
};

// The text returned with an error depends on its kind: a file name for a load or version problem,
// with the version after a colon if it is unsupported, "library:function" for a missing export,
// and the bare function name for a duplicate. Listing one name twice in a single library already
// counts as a duplicate.
TEST_F(ModCodeTest, ANativeLibraryIsCheckedAndItsListedFunctionsBecomeExports) {
    install_native_mod();
    for (const char* name : {"offline_api_2", "offline_api_0", "offline_no_api"}) {
        install_library(name, name);
    }
    struct Case {
        NativeLibraryManifest library;
        CodeModLoadError error;
        std::string param;
    };
    const Case cases[] = {
        {{"native_mod", {"native_add", "native_helped"}}, CodeModLoadError::Good, ""},
        {{"missing", {"native_add"}}, CodeModLoadError::LibraryLoadFailed, "missing.so"},
        {{"offline_no_api", {"mod_func_0"}}, CodeModLoadError::NoApiVersion, "offline_no_api.so"},
        {{"offline_api_2", {"mod_func_0"}}, CodeModLoadError::UnsupportedApiVersion, "offline_api_2.so:2"},
        {{"offline_api_0", {"mod_func_0"}}, CodeModLoadError::UnsupportedApiVersion, "offline_api_0.so:0"},
        {{"native_mod", {"native_add", "native_sub"}},
         CodeModLoadError::NativeExportNotFound,
         "native_mod:native_sub"},
        {{"native_mod", {"native_add", "native_add"}}, CodeModLoadError::DuplicateExports, "native_add"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library.name + " " + c.param);
        // Drops what the case before loaded. Otherwise native_add would clash with its earlier
        // entry and the count of libraries below would grow past 1.
        mod().code.reset();
        std::string param;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load_native_library(mod(), c.library, param), c.error);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(param, c.param);
        // Loaded or not, it stays with the mod.
        ASSERT_NE(find_mod_code(mod()), nullptr);
        EXPECT_EQ(find_mod_code(mod())->native_libraries.size(), 1u);
    }

    mod().code.reset();
    std::string param;
    ASSERT_EQ(load_native_library(mod(), cases[0].library, param), CodeModLoadError::Good);
    const std::optional<FunctionHandle> add = get_export_function(mod(), "native_add");
    ASSERT_TRUE(add.has_value());
    EXPECT_EQ(call(host_function(*add), 40, 2), 42);
    EXPECT_EQ(call(host_function(*get_export_function(mod(), "native_helped"))), 0x5150);
    // The library does contain this function, as other tests load it from there, so its absence
    // shows that the manifest's list decides.
    EXPECT_FALSE(get_export_function(mod(), "offline_export").has_value()); // not listed
}

// Names must be unique among the listed functions of all the mod's libraries. In the first half
// both libraries contain offline_export but one lists it, which is fine; in the second half both
// list it and the later load fails.
TEST_F(ModCodeTest, NativeExportsGatherAcrossTheModsLibraries) {
    install_native_mod();
    install_library("offline_mod", "second");
    std::string param;
    EXPECT_EQ(load_native_library(mod(), {"native_mod", {"native_add"}}, param), CodeModLoadError::Good);
    EXPECT_EQ(load_native_library(mod(), {"second", {"mod_func_4", "offline_export"}}, param),
              CodeModLoadError::Good);
    for (const char* name : {"native_add", "mod_func_4", "offline_export"}) {
        EXPECT_TRUE(get_export_function(mod(), name).has_value()) << name;
    }

    mod().code.reset();
    EXPECT_EQ(load_native_library(mod(), {"native_mod", {"offline_export"}}, param), CodeModLoadError::Good);
    EXPECT_EQ(load_native_library(mod(), {"second", {"offline_export"}}, param),
              CodeModLoadError::DuplicateExports);
    EXPECT_EQ(param, "offline_export");
    // The failed second load must leave the first library's function in place, which is the one
    // that returns 0x222.
    EXPECT_EQ(call(host_function(*get_export_function(mod(), "offline_export"))), 0x222);
}

// A name found in both kinds of export is not a duplicate: the native load succeeds, but the
// lookup takes the translated function, so the call gives 6. Other native names stay reachable.
TEST_F(ModCodeTest, TranslatedExportsWinOverNativeOnes) {
    install_native_mod();
    ModCode& code = mod_code(mod());
    code.code_handle =
        std::make_unique<ListCodeHandle>(std::vector<zorvek_func*>{numbered<5>, numbered<6>}, 0);
    code.exported_functions = {{"offline_export", 1}};
    std::string param;
    ASSERT_EQ(load_native_library(mod(), {"native_mod", {"offline_export", "native_add"}}, param),
              CodeModLoadError::Good);
    EXPECT_EQ(call(host_function(*get_export_function(mod(), "offline_export"))), 6);
    EXPECT_EQ(call(host_function(*get_export_function(mod(), "native_add")), 1, 2), 3);
    EXPECT_FALSE(get_export_function(mod(), "nothing").has_value());
}

// A failed lookup must leave the caller's index alone, hence the odd starting value 77. It must
// not create a code record either, so find_mod_code is checked before mod_code, which does create
// one with an empty translation context.
TEST_F(ModCodeTest, AModWithoutLoadedCodeHasNoExportsOrEvents) {
    uint32_t index = 77;
    EXPECT_FALSE(get_export_function(mod(), "anything").has_value());
    EXPECT_FALSE(get_global_event_index(mod(), "anything", index));
    EXPECT_EQ(index, 77u);
    EXPECT_EQ(find_mod_code(mod()), nullptr);
    EXPECT_EQ(mod_code(mod()).translation_context->functions.size(), 0u);
}

// The global index is the handle's base plus the event's own number: "done" is 2, so 40 + 2 gives
// 42. An unknown name leaves the index untouched.
TEST_F(ModCodeTest, EventsAreNumberedFromTheHandlesBaseEventIndex) {
    ModCode& code = mod_code(mod());
    code.code_handle = std::make_unique<ListCodeHandle>(std::vector<zorvek_func*>{}, 40);
    code.events = {{"ready", 0}, {"done", 2}};
    uint32_t index = 77;
    EXPECT_FALSE(get_global_event_index(mod(), "unknown", index));
    EXPECT_EQ(index, 77u);
    EXPECT_TRUE(get_global_event_index(mod(), "done", index));
    EXPECT_EQ(index, 42u);
    EXPECT_TRUE(get_global_event_index(mod(), "ready", index));
    EXPECT_EQ(index, 40u);
}

// Pointers to the record, its handle and its library are kept across a move of the mod list. They
// must stay the same, since code elsewhere in this test holds references into the record.
TEST_F(ModCodeTest, TheRecordSurvivesTheRegistryGrowing) {
    install_native_mod();
    std::string param;
    ASSERT_EQ(load_native_library(mod(), {"native_mod", {"native_add"}}, param), CodeModLoadError::Good);
    ModCode& code = mod_code(mod());
    code.code_handle = std::make_unique<ListCodeHandle>(std::vector<zorvek_func*>{numbered<5>}, 0);
    code.exported_functions = {{"five", 0}};
    const ModCode* record = &code;
    const ModCodeHandle* handle = code.code_handle.get();
    const DynamicLibrary* library = code.native_libraries[0].get();

    const ModHandle* before = &mod();
    // Opens further mods until the first one changes its address, which is the sign that the list
    // was reallocated. The limit of 100 ends the test if that does not happen.
    for (int i = 0; &mod() == before; i++) {
        ASSERT_LT(i, 100);
        const std::filesystem::path path =
            add_folder_mod("more" + std::to_string(i), manifest_json("more" + std::to_string(i)));
        ASSERT_EQ(context->open_mod_from_path(path, param, {}, true), ModOpenError::Good);
    }
    ASSERT_EQ(find_mod_code(mod()), record);
    EXPECT_EQ(record->code_handle.get(), handle);
    EXPECT_EQ(record->native_libraries[0].get(), library);
    EXPECT_EQ(call(host_function(*get_export_function(mod(), "five"))), 5);
    EXPECT_EQ(call(host_function(*get_export_function(mod(), "native_add")), 2, 3), 5);
}

// Closing the mods destroys both. Had the code handle gone first, its destructor would still find
// the library loaded and set the flag to true.
TEST_F(ModCodeTest, NativeLibrariesAreReleasedBeforeTheCodeHandle) {
    install_native_mod();
    const std::filesystem::path library = mods_folder() / "native_mod.so";
    std::string param;
    ASSERT_EQ(load_native_library(mod(), {"native_mod", {"native_add"}}, param), CodeModLoadError::Good);
    auto handle = std::make_unique<ListCodeHandle>(std::vector<zorvek_func*>{}, 0);
    // Starts as true so that the final false can come from the handle's destructor alone.
    bool loaded_at_handle_destruction = true;
    handle->watch(&library, &loaded_at_handle_destruction);
    mod_code(mod()).code_handle = std::move(handle);
    context->close_mods();
    EXPECT_FALSE(loaded_at_handle_destruction);
}

// The second argument of add_import_symbol is an index into the dependencies in the order added.
// "*" and "." are returned as written, not turned into a mod id.
TEST_F(ModCodeTest, ImportInfoNamesTheDependencyAsTheModWroteIt) {
    N64Zorvek::TranslationContext& translation = *mod_code(mod()).translation_context;
    for (const char* dependency : {"*", ".", "other_mod"}) {
        translation.add_dependency(dependency);
    }
    translation.add_import_symbol("zorvek_get_config_u32", 0);
    translation.add_import_symbol("own_function", 1);
    translation.add_import_symbol("their_function", 2);
    using Info = std::pair<std::string, std::string>;
    EXPECT_EQ(get_mod_import_info(*context, 0, 0), Info("*", "zorvek_get_config_u32"));
    EXPECT_EQ(get_mod_import_info(*context, 0, 1), Info(".", "own_function"));
    EXPECT_EQ(get_mod_import_info(*context, 0, 2), Info("other_mod", "their_function"));
    // An import index or a mod index past the end gives a pair of empty strings: there are imports
    // 0 to 2 and a single mod, 0.
    EXPECT_EQ(get_mod_import_info(*context, 0, 3), Info());
    EXPECT_EQ(get_mod_import_info(*context, 1, 0), Info());
}

} // namespace
} // namespace zorvek::mods
