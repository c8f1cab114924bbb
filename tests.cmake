# Tests, built for both targets and run through ctest: win64's under wine64,
# win32's (the build users get) under the 32-bit runner, with "_32" at the end
# of their names (ctest -R _32 picks them).
enable_testing()
if(QARV_TARGET STREQUAL win64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine-run)
  set(T "")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine32-run)
  set(T _32)
endif()

add_library(gtest STATIC IMPORTED)
set_target_properties(gtest PROPERTIES
  IMPORTED_LOCATION ${QARV_DEPS}/lib/libgtest.a
  INTERFACE_INCLUDE_DIRECTORIES ${QARV_DEPS}/include)
add_library(gtest_main STATIC IMPORTED)
set_target_properties(gtest_main PROPERTIES
  IMPORTED_LOCATION ${QARV_DEPS}/lib/libgtest_main.a
  INTERFACE_LINK_LIBRARIES gtest)

# Helpers shared by the Windows-side tests: temporary folders, file contents,
# starting a program with an exact command line.
qarv_sources(TESTKIT_SOURCES testkit)
add_library(testkit STATIC ${TESTKIT_SOURCES})
target_include_directories(testkit PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(testkit PUBLIC gtest)

# Unit tests of the run-time layer. The cases named *Cp932* need the
# double-byte ANSI code page 932 and run in a process of their own, on win64
# only: the 32-bit runner's system has no Japanese locale.
qarv_tests(RTL_TESTS rtl)
add_executable(rtl_test ${RTL_TESTS})
target_link_libraries(rtl_test PRIVATE rtl testkit gtest_main)
add_test(NAME rtl${T} COMMAND rtl_test --gtest_filter=-*Cp932*)
set_tests_properties(rtl${T} PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
if(QARV_TARGET STREQUAL win64)
  add_test(NAME rtl_cp932 COMMAND rtl_test --gtest_filter=*Cp932*)
  set_tests_properties(rtl_cp932 PROPERTIES ENVIRONMENT "LC_ALL=ja_JP.UTF-8")
endif()

# The probe: a stand-in qarvtc.wcx that records every call QARV makes.
qarv_sources(PROBE_SOURCES probe)
add_library(probe SHARED ${PROBE_SOURCES})
target_include_directories(probe PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(probe PROPERTIES PREFIX "" OUTPUT_NAME qarvtc SUFFIX ".wcx"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/probe
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/probe)
if(QARV_TARGET STREQUAL win32)
  # Plain export names, as QARV imports them (the real plug-in does the same).
  target_link_options(probe PRIVATE -Wl,--kill-at)
endif()

# End-to-end tests of QARV.exe: they copy QARV.exe and the probe (or the real
# plug-in) into folders of their own and start it with exact command lines.
qarv_tests(E2E_TESTS e2e)
add_executable(e2e_test ${E2E_TESTS})
target_link_libraries(e2e_test PRIVATE testkit gtest_main zstd)
add_dependencies(e2e_test QARV probe qarvtc)
add_test(NAME e2e${T} COMMAND e2e_test)
if(QARV_TARGET STREQUAL win64)
  set_tests_properties(e2e PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
else()
  set_tests_properties(e2e_32 PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8;QARV_EMULATED_CPU=1")
endif()

# Unit tests of the plug-in's modules, and tests that load qarvtc.wcx and
# drive it as a host does.
qarv_tests(ARCHIVE_TESTS plugin/archive)
qarv_tests(WCX_TESTS plugin/wcx)
qarv_tests(PLATFORM_TESTS plugin/platform)
add_executable(plugin_test ${ARCHIVE_TESTS} ${WCX_TESTS} ${PLATFORM_TESTS})
# psapi: the memory tests read the process's working set.
target_link_libraries(plugin_test PRIVATE qarvtc_obj testkit gtest_main psapi)
add_dependencies(plugin_test qarvtc)
# Under the 32-bit runner a case costs many times what it does on win64, and
# a few of them do the same work over and over, on data whose size the
# pointer width does not change: every failure point of a rewrite, a frame
# cut at every bound for each number of workers, every write position, the
# walks of an archive of 20,000 long names (minutes each under emulation).
# plugin_32 leaves those to win64 and the native builds (under ASan, and
# TSan for the workers), and runs the rest: the records and stdcall calls of
# every export, sizes past 32 bits, the 32-bit memory budget and the
# reader's bounds on hostile frames.
set(PLUGIN_TESTS_64_ONLY
  ArchiveReaderMemoryTest.LongNamesStayWithinBounds
  FaultInjectionTest.EveryFailureLeavesTheOldStateAndSaysWhat
  FileToFrames.FramesInOrderWithTheirSizesAndChecksumsWhateverTheWorkers
  FileToFrames.AChangedFileAFailingArchiveOrAStopEndTheWork
  FrameEncoderTest.CutsIntoBoundedFramesInOrder
  FrameEncoderTest.Failures
  FramesToFile.WritesEveryByteAtItsPlaceWithAnyNumberOfWorkers
  ZstdWriterTest.FailingSinkGivesEWriteAtEveryWritePosition)
if(QARV_TARGET STREQUAL win64)
  add_test(NAME plugin COMMAND plugin_test)
else()
  list(JOIN PLUGIN_TESTS_64_ONLY ":" PLUGIN_SKIPPED_ON_32)
  add_test(NAME plugin_32 COMMAND plugin_test --gtest_filter=-${PLUGIN_SKIPPED_ON_32})
endif()
set_tests_properties(plugin${T} PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")

# A small command-line WCX host (list, test, extract, pack, delete through a
# plug-in's exports), used by the interoperability tests against the Linux
# side's tar and zstd.
qarv_sources(WCXHOST_SOURCES wcxhost)
add_executable(wcxhost ${WCXHOST_SOURCES} ${CMAKE_SOURCE_DIR}/plugin/platform/system-win32.cc
  ${CMAKE_SOURCE_DIR}/plugin/wcx/host_text.cc)
target_include_directories(wcxhost PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(wcxhost qarvtc)
add_test(NAME interop${T}
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/interop-test.sh $<TARGET_FILE:wcxhost>
          ${CMAKE_CROSSCOMPILING_EMULATOR})

# Archives from every tar writer Debian ships, in each of its formats, read
# through wcxhost and judged against a peer's extraction. It starts wcxhost
# some hundred times, minutes under the 32-bit runner, and reads what win64
# reads: it runs on the 64-bit build (and natively, native/CMakeLists.txt).
if(QARV_TARGET STREQUAL win64)
  add_test(NAME interop_writers
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/writer-matrix.sh $<TARGET_FILE:wcxhost>
            ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# Writers beside a file on a read-only bind mount, through QARV and wcxhost.
# The script starts them with wine64, so it runs on the 64-bit build.
if(QARV_TARGET STREQUAL win64)
  add_test(NAME interop_readonly
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/readonly-test.sh $<TARGET_FILE_DIR:wcxhost>)
endif()

# The options dialog in a window, driven from the keyboard (xdotool on a
# display of its own); its screenshot goes to screenshots/.
if(QARV_TARGET STREQUAL win64)
  add_test(NAME options_dialog
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/options-dialog-test.sh $<TARGET_FILE_DIR:wcxhost>
            ${CMAKE_BINARY_DIR}/screenshots)
endif()

# The links of the README and the other pages name files that are there and
# headings of theirs; read on the Linux side, once.
if(QARV_TARGET STREQUAL win64)
  add_test(NAME doc_links
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/check-links.py ${CMAKE_SOURCE_DIR}/README.md
            ${CMAKE_SOURCE_DIR}/docs ${CMAKE_SOURCE_DIR}/fuzz/findings/README.md)
endif()

# docs/BENCHMARK.md and the README's benchmark figures are what the saved run
# (docs/bench-results.json) makes of bench/'s templates: no figure edited by
# hand, no template left unrendered.
if(QARV_TARGET STREQUAL win64)
  add_test(NAME bench_docs
    COMMAND python3 ${CMAKE_SOURCE_DIR}/bench/docs.py --check
            ${CMAKE_SOURCE_DIR}/docs/bench-results.json ${CMAKE_SOURCE_DIR})
endif()

# Checks of the shipped 32-bit binaries, made on the Linux side. They are
# read from this build's win32 twin (tools/build.sh builds both side by side
# and installs those same files into dist/win32), so that a build in a folder
# of its own checks its own binaries.
if(QARV_TARGET STREQUAL win64)
  add_test(NAME win32_binaries
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/check-win32.sh ${CMAKE_BINARY_DIR}/../win32/bin)
endif()
