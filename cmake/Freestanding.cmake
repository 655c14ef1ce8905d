# The build rules of code that runs without an operating system, one per
# kind: the image's toolchain (x86_64-uefi.cmake) and the PEIM take the UEFI
# flags, a standalone archive (IA-32 or the image's) the freestanding ones.

# No library calls of any kind (no memset or memcpy for loops and copies), no
# stack protector, no unwinding tables, general-purpose registers only: some
# firmware calls drivers with SSE off.
set(FREESTANDING_OPTIONS -ffreestanding -fno-builtin -fno-stack-protector -fno-asynchronous-unwind-tables
                         -mgeneral-regs-only)
set(FREESTANDING_CXX_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# A PE image for UEFI or PI: no red zone (firmware interrupts run on the same
# stack), no stack probes to call, one section per function for /opt:ref.
set(UEFI_OPTIONS -mno-red-zone -mno-stack-arg-probe -fno-unwind-tables -ffunction-sections -fdata-sections)
# Linked alone: no libraries, no imports, reproducible bytes. lld-link's
# defaults keep 4 KiB sections, W^X and NX-compatible.
set(UEFI_LINK_OPTIONS /nodefaultlib /Brepro /opt:ref /merge:.rdata=.text)

# The absolute paths of the sources of TARGETS, for a build of the same code
# under other flags (another architecture, a PEIM).
function(target_sources_of out)
  set(sources)
  foreach(target IN LISTS ARGN)
    get_target_property(target_sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS target_sources)
      if(NOT IS_ABSOLUTE ${source})
        set(source ${target_dir}/${source})
      endif()
      list(APPEND sources ${source})
    endforeach()
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# A standalone archive libNAME.a of TARGETS, which must need nothing from
# outside them: one relocatable object of all their code, so that no member
# needs another (a producer's release check lists each member's undefined
# symbols). With IA32 it is their sources again for IA-32 in DIR (-m32, no
# PIC, as firmware links it; Debian's multilib packages), by the host
# compiler at -O2 whatever the build type, without debug information, each
# function's frame beside its object in CMakeFiles/<target>_objects.dir
# (-fstack-usage), OPTIONS after; their objects are linked into one with -r.
# Without, their sources as the image's toolchain builds each target, to
# LLVM bitcode, merged by llvm-link and compiled to one COFF object under the
# toolchain's flags (lld-link has no -r).
function(freestanding_archive target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "IA32" "OUTPUT_NAME;DIR" "TARGETS;OPTIONS")
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}${CMAKE_CXX_OUTPUT_EXTENSION})
  if(arg_IA32)
    target_sources_of(sources ${arg_TARGETS})
    add_library(${target}_objects OBJECT ${sources})
    target_include_directories(${target}_objects PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${target}_objects PRIVATE -m32 -fno-pic -O2 -g0 -Werror ${FREESTANDING_OPTIONS}
                                                     ${FREESTANDING_CXX_OPTIONS} -fstack-usage ${arg_OPTIONS})
    # Its options may be GCC's own: clang-tidy reads the host build's commands.
    set_target_properties(${target}_objects PROPERTIES EXPORT_COMPILE_COMMANDS OFF)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_CXX_COMPILER} -m32 -r -nostdlib -no-pie $<TARGET_OBJECTS:${target}_objects> -o ${object}
      DEPENDS ${target}_objects $<TARGET_OBJECTS:${target}_objects>
      COMMENT "Linking the ${arg_OUTPUT_NAME} archive's object for IA-32"
      COMMAND_EXPAND_LISTS VERBATIM)
    set(output_directory ARCHIVE_OUTPUT_DIRECTORY ${arg_DIR})
  else()
    find_program(VARIABLE_MTRR_LLVM_LINK NAMES llvm-link REQUIRED)
    set(bitcode)
    set(bitcode_targets)
    foreach(part IN LISTS arg_TARGETS)
      target_sources_of(sources ${part})
      add_library(${target}_${part}_bitcode OBJECT ${sources})
      foreach(property IN ITEMS COMPILE_OPTIONS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS)
        set_property(TARGET ${target}_${part}_bitcode PROPERTY ${property} $<TARGET_PROPERTY:${part},${property}>)
      endforeach()
      target_compile_options(${target}_${part}_bitcode PRIVATE -flto)
      list(APPEND bitcode $<TARGET_OBJECTS:${target}_${part}_bitcode>)
      list(APPEND bitcode_targets ${target}_${part}_bitcode)
    endforeach()
    # The front end's options (-fno-rtti and the like) do nothing on bitcode.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
    separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${VARIABLE_MTRR_LLVM_LINK} ${bitcode} -o ${target}.bc
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -Wno-unused-command-line-argument -c ${target}.bc -o ${object}
      DEPENDS ${bitcode_targets} ${bitcode}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      COMMENT "Compiling the ${arg_OUTPUT_NAME} archive's object from one module"
      COMMAND_EXPAND_LISTS VERBATIM)
    set(output_directory)
  endif()
  add_library(${target} STATIC ${object})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX OUTPUT_NAME ${arg_OUTPUT_NAME} ${output_directory})
endfunction()

# A boot-service driver IMAGE linked alone from one C SOURCE with entry point
# ENTRY, outside the image's toolchain: clang and lld-link as found into
# VARIABLE_MTRR_CLANG and VARIABLE_MTRR_LLD_LINK (the host build's test images).
function(uefi_c_image image source entry)
  get_filename_component(name ${image} NAME_WE)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${VARIABLE_MTRR_CLANG} --target=x86_64-unknown-windows ${FREESTANDING_OPTIONS} ${UEFI_OPTIONS} -O2 -c
            ${source} -o ${name}.obj
    COMMAND ${VARIABLE_MTRR_LLD_LINK} /nologo /subsystem:efi_boot_service_driver /entry:${entry} ${UEFI_LINK_OPTIONS}
            /out:${image} ${name}.obj
    DEPENDS ${source}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Linking ${name}.efi"
    VERBATIM)
endfunction()
