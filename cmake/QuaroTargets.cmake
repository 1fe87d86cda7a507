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

# Compiles a target's sources in batches, each batch one translation unit that
# includes its files: most of a file's compile time goes to the JUCE headers,
# which a batch parses once. cmake/unity_batches.py writes the batches at
# build time, keeping apart files that define the same name (a helper in an
# anonymous namespace, a macro), which in one unit would clash or change which
# overload a call picks; a file-scope using-directive still reaches the files
# after it in its batch. Batch files include their sources by paths relative
# to the build folder, so checkouts at other paths share ccache entries.
# Files in EXCLUDE compile alone; OPTIONS are compile options every batch of
# this call has (its sources need no others). QUARO_UNITY_BUILD=OFF compiles
# every file alone.
#   quaro_unity_sources (<target> <batch name> SOURCES <files...> [EXCLUDE <files...>] [OPTIONS <options...>])
function (quaro_unity_sources target batch_name)
    cmake_parse_arguments (UNITY "" "" "SOURCES;EXCLUDE;OPTIONS" ${ARGN})
    if (NOT QUARO_UNITY_BUILD)
        return()
    endif()
    set (excluded "")
    foreach (file ${UNITY_EXCLUDE})
        get_filename_component (file "${file}" ABSOLUTE)
        list (APPEND excluded "${file}")
    endforeach()
    set (members "")
    set (headers "")
    foreach (source ${UNITY_SOURCES})
        get_filename_component (source "${source}" ABSOLUTE)
        if (source MATCHES "\\.cpp$" AND NOT source IN_LIST excluded)
            list (APPEND members "${source}")
            get_filename_component (folder "${source}" DIRECTORY)
            file (GLOB folder_headers "${folder}/*.h")
            list (APPEND headers ${folder_headers})
        endif()
    endforeach()
    list (LENGTH members count)
    if (count EQUAL 0)
        return()
    endif()
    list (REMOVE_DUPLICATES headers)
    set (prefix "${CMAKE_CURRENT_BINARY_DIR}/unity/${batch_name}")
    string (REPLACE ";" "\n" listing "${members}")
    file (CONFIGURE OUTPUT "${prefix}.sources" CONTENT "${listing}\n" @ONLY)
    # The build runs CMake again when the batches need more files than this.
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${prefix}.sources")
    execute_process (
        COMMAND "${Python3_EXECUTABLE}" "${QUARO_UNITY_SCRIPT}" "${prefix}.sources" ${QUARO_UNITY_BATCH_SIZE} count
        OUTPUT_VARIABLE batch_count
        RESULT_VARIABLE failed)
    if (failed)
        message (FATAL_ERROR "cmake/unity_batches.py could not batch the sources of ${target}")
    endif()
    # One batch more than the names need, empty until an edit brings a name
    # that keeps a file out of the others: that edit then builds at once.
    math (EXPR batch_count "${batch_count} + 1")
    set (batches "")
    math (EXPR last "${batch_count} - 1")
    foreach (index RANGE ${last})
        list (APPEND batches "${prefix}_${index}.cpp")
    endforeach()
    add_custom_command (OUTPUT ${batches}
        COMMAND Python3::Interpreter "${QUARO_UNITY_SCRIPT}" "${prefix}.sources"
                ${QUARO_UNITY_BATCH_SIZE} ${batch_count} "${prefix}"
        DEPENDS ${members} ${headers} "${prefix}.sources" "${QUARO_UNITY_SCRIPT}"
        COMMENT "Batching the sources of ${target} (${batch_name})"
        VERBATIM)
    # A target of their own, which depends on nothing, writes the batches: as
    # a step of the target itself they would wait for all it links.
    add_custom_target (${target}_${batch_name}_batches DEPENDS ${batches})
    add_dependencies (${target} ${target}_${batch_name}_batches)
    set_source_files_properties (${members} PROPERTIES HEADER_FILE_ONLY ON)
    # GCC takes the sources a batch includes for headers, and warns of each of
    # their classes built on one from an anonymous namespace, which a header
    # would define in every unit that includes it; a batch includes each
    # source once.
    set (options "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>" ${UNITY_OPTIONS})
    set_source_files_properties (${batches} PROPERTIES COMPILE_OPTIONS "${options}")
    target_sources (${target} PRIVATE ${batches})
endfunction()

# Adds every test source in one tests/ folder as one GoogleTest executable.
function (quaro_add_test_folder folder)
    file (GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
    if (NOT sources)
        return()
    endif()
    set (name "quaro_${folder}_tests")
    add_executable (${name} ${sources})
    quaro_unity_sources (${name} ${folder} SOURCES ${sources} EXCLUDE ${ARGN})
    target_link_libraries (${name} PRIVATE QuaroDrumMachine quaro_test_support GTest::gtest GTest::gmock)
    target_compile_options (${name} PRIVATE ${QUARO_WARNING_FLAGS})
    # Under ASan + UBSan the code under test is checked; the tests' own code,
    # heavy with assertion templates, built checked too would double the build.
    if (QUARO_SANITIZE)
        target_compile_options (${name} PRIVATE -fno-sanitize=address,undefined)
    endif()
    # The folder's tests that drive two threads at once (QUARO_THREAD_TESTS,
    # "folder=filter") are labelled "threads" instead of "unit", and the
    # ThreadSanitizer tier of the test command builds their executables alone
    # (quaro_thread_tests).
    set (threads "")
    foreach (entry ${QUARO_THREAD_TESTS})
        if (entry MATCHES "^${folder}=(.+)$")
            set (threads "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if (NOT TARGET quaro_unit_tests)
        add_custom_target (quaro_unit_tests)
        add_custom_target (quaro_thread_tests)
    endif()
    if (threads)
        gtest_discover_tests (${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${threads}"
                              PROPERTIES ENVIRONMENT "QUARO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS unit)
        gtest_discover_tests (${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${threads}"
                              PROPERTIES ENVIRONMENT "QUARO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS threads)
        add_dependencies (quaro_thread_tests ${name})
    else()
        gtest_discover_tests (${name} DISCOVERY_TIMEOUT 60
                              PROPERTIES ENVIRONMENT "QUARO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS unit)
    endif()
    # The sanitizer tiers build only what their tests need.
    add_dependencies (quaro_unit_tests ${name})
endfunction()

set (QUARO_UNITY_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/unity_batches.py")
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
