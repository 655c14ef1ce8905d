# Toolchain for the driver image: freestanding x86-64 code in PE32+ form,
# compiled by clang for a Windows target and linked by lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARIABLE_MTRR_UEFI_IMAGE ON)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar)
# There is no runtime to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# General-purpose registers only: some firmware calls drivers with SSE off.
set(UEFI_COMPILE_FLAGS
    "--target=x86_64-unknown-windows -ffreestanding -mno-red-zone -fno-stack-protector -mno-stack-arg-probe -mgeneral-regs-only \
-fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${UEFI_COMPILE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${UEFI_COMPILE_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_C_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")

set(CMAKE_C_LINK_EXECUTABLE "<CMAKE_LINKER> /nologo <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_C_LINK_EXECUTABLE}")

# Links a UEFI image: no libraries, no imports, reproducible bytes, a map
# beside it. lld-link's defaults keep 4 KiB sections, W^X and NX-compatible.
function(uefi_image target subsystem entry)
  set_target_properties(${target} PROPERTIES SUFFIX .efi)
  target_link_options(${target} PRIVATE /subsystem:${subsystem} /entry:${entry} /nodefaultlib /Brepro /opt:ref
                      /merge:.rdata=.text /map:$<TARGET_FILE_DIR:${target}>/${target}.map)
endfunction()
