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

include(${CMAKE_CURRENT_LIST_DIR}/Freestanding.cmake)
list(JOIN FREESTANDING_OPTIONS " " freestanding_flags)
list(JOIN FREESTANDING_CXX_OPTIONS " " freestanding_cxx_flags)
list(JOIN UEFI_OPTIONS " " uefi_flags)
set(CMAKE_C_FLAGS_INIT "--target=x86_64-unknown-windows ${freestanding_flags} ${uefi_flags}")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} ${freestanding_cxx_flags}")
set(CMAKE_C_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")

set(CMAKE_C_LINK_EXECUTABLE "<CMAKE_LINKER> /nologo <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_C_LINK_EXECUTABLE}")

# Links a UEFI image, a map beside it.
function(uefi_image target subsystem entry)
  set_target_properties(${target} PROPERTIES SUFFIX .efi)
  target_link_options(${target} PRIVATE /subsystem:${subsystem} /entry:${entry} ${UEFI_LINK_OPTIONS}
                      /map:$<TARGET_FILE_DIR:${target}>/${target}.map)
endfunction()
