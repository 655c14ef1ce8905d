# The firmware test application: a UEFI application (subsystem 10) that embeds
# the driver image and runs it under real firmware. Built by the image preset
# with the driver's own flags, and written beside the driver image.
set(FIRMWARE_TEST_DIR ${PROJECT_SOURCE_DIR}/harness)
set(FIRMWARE_TEST_DRIVER_IMAGE ${VARIABLE_MTRR_IMAGE_DIR}/VariableMtrrDriver.efi)

add_executable(
  VariableMtrrFirmwareTest
  ${FIRMWARE_TEST_DIR}/app/FirmwareTestApp.cpp
  ${FIRMWARE_TEST_DIR}/app/Scenarios.cpp
  ${FIRMWARE_TEST_DIR}/app/Checks.cpp
  ${FIRMWARE_TEST_DIR}/app/MpWatch.cpp
  ${FIRMWARE_TEST_DIR}/app/RunMode.cpp
  ${FIRMWARE_TEST_DIR}/app/FlashMode.cpp
  ${FIRMWARE_TEST_DIR}/app/BootPlan.cpp
  ${FIRMWARE_TEST_DIR}/app/BootPlanCheck.cpp
  ${FIRMWARE_TEST_DIR}/app/BootDevices.cpp
  ${FIRMWARE_TEST_DIR}/app/PublishedHobList.cpp
  ${FIRMWARE_TEST_DIR}/app/ProcessorState.cpp
  ${FIRMWARE_TEST_DIR}/app/DriverImage.cpp
  ${FIRMWARE_TEST_DIR}/app/Dispatch.cpp
  ${FIRMWARE_TEST_DIR}/app/DispatchScenario.cpp
  ${FIRMWARE_TEST_DIR}/app/BootVolume.cpp
  ${FIRMWARE_TEST_DIR}/app/LinuxBoot.cpp
  ${FIRMWARE_TEST_DIR}/uefi/Console.cpp
  ${FIRMWARE_TEST_DIR}/app/EmbeddedDriver.cpp
  ${FIRMWARE_TEST_DIR}/uefi/Memory.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/HobListBuilder.cpp)
target_link_libraries(VariableMtrrFirmwareTest PRIVATE firmware cpu planner publisher)
set_target_properties(VariableMtrrFirmwareTest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VARIABLE_MTRR_IMAGE_DIR})
uefi_image(VariableMtrrFirmwareTest efi_application FirmwareTestEntryPoint)

# The .incbin is read when EmbeddedDriver.cpp is assembled: rebuild it
# whenever the driver image changes, and only after the driver is linked.
set_source_files_properties(
  ${FIRMWARE_TEST_DIR}/app/EmbeddedDriver.cpp PROPERTIES COMPILE_DEFINITIONS DRIVER_IMAGE_PATH="${FIRMWARE_TEST_DRIVER_IMAGE}"
                                                     OBJECT_DEPENDS ${FIRMWARE_TEST_DRIVER_IMAGE})
add_dependencies(VariableMtrrFirmwareTest VariableMtrrDriver)
