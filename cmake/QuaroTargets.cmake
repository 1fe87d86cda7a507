# Compile definitions every JUCE-compiling target of ours shares.
set (QUARO_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_USE_OGGVORBIS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

set (QUARO_WARNING_FLAGS -Wall -Wextra)

# Adds every test source in one tests/ folder as one GoogleTest executable.
function (quaro_add_test_folder folder)
    file (GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
    if (NOT sources)
        return()
    endif()
    set (name "quaro_${folder}_tests")
    add_executable (${name} ${sources})
    target_link_libraries (${name} PRIVATE QuaroDrumMachine quaro_test_support GTest::gtest GTest::gmock)
    target_compile_options (${name} PRIVATE ${QUARO_WARNING_FLAGS})
    # Under ASan + UBSan the code under test is checked; the tests' own code,
    # heavy with assertion templates, built checked too would double the build.
    if (QUARO_SANITIZE)
        target_compile_options (${name} PRIVATE -fno-sanitize=address,undefined)
    endif()
    gtest_discover_tests (${name} DISCOVERY_TIMEOUT 60
                          PROPERTIES ENVIRONMENT "QUARO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS unit)
    # The sanitizer tiers build only what their tests need.
    if (NOT TARGET quaro_unit_tests)
        add_custom_target (quaro_unit_tests)
    endif()
    add_dependencies (quaro_unit_tests ${name})
endfunction()

set (QUARO_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake")

# Compiles files into the plug-in (or the TARGET given) as read-only byte arrays:
#   quaro_embed_files (<library> NAMESPACE <ns> HEADER <hand-written header> FILES <files...>
#                      [DEPENDS <targets or files...>] [TARGET <target>])
# The header declares `extern const char* const <name>; extern const int <name>Size;`
# per file (name = the file name as a C identifier). Files may be generator
# expressions of built targets.
function (quaro_embed_files library)
    cmake_parse_arguments (EMBED "" "NAMESPACE;HEADER;TARGET" "FILES;DEPENDS" ${ARGN})
    if (NOT EMBED_TARGET)
        set (EMBED_TARGET QuaroDrumMachine)
    endif()
    set (dir "${CMAKE_BINARY_DIR}/embedded")
    file (MAKE_DIRECTORY "${dir}")
    set (source "${dir}/${library}.cpp")
    add_custom_command (OUTPUT "${source}"
        COMMAND "${CMAKE_COMMAND}"
                "-DNAMESPACE=${EMBED_NAMESPACE}"
                "-DHEADER=${EMBED_HEADER}"
                "-DSOURCE=${source}"
                "-DFILES=${EMBED_FILES}"
                -P "${QUARO_EMBED_SCRIPT}"
        DEPENDS ${EMBED_FILES} ${EMBED_DEPENDS} "${QUARO_EMBED_SCRIPT}"
        COMMENT "Embedding ${library}"
        VERBATIM)
    # Declared by hand-written headers, so sources compile without waiting for
    # the data: only linking needs it.
    add_library (${library} STATIC "${source}")
    set_target_properties (${library} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries (${EMBED_TARGET} PUBLIC ${library})
endfunction()
