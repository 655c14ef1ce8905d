# The firmware test application: a UEFI application (subsystem 10) that embeds
# the driver image and runs it under real firmware. Built by the image preset
# with the driver's own flags, and written beside the driver image.
set(FIRMWARE_TEST_DIR ${PROJECT_SOURCE_DIR}/tests/firmware)
set(FIRMWARE_TEST_DRIVER_IMAGE ${VARIABLE_MTRR_IMAGE_DIR}/VariableMtrrDriver.efi)

add_executable(
  VariableMtrrFirmwareTest
  ${FIRMWARE_TEST_DIR}/FirmwareTestApp.cpp
  ${FIRMWARE_TEST_DIR}/Scenarios.cpp
  ${FIRMWARE_TEST_DIR}/Checks.cpp
  ${FIRMWARE_TEST_DIR}/MpWatch.cpp
  ${FIRMWARE_TEST_DIR}/RunMode.cpp
  ${FIRMWARE_TEST_DIR}/FlashMode.cpp
  ${FIRMWARE_TEST_DIR}/BootPlan.cpp
  ${FIRMWARE_TEST_DIR}/BootPlanCheck.cpp
  ${FIRMWARE_TEST_DIR}/BootDevices.cpp
  ${FIRMWARE_TEST_DIR}/PublishedHobList.cpp
  ${FIRMWARE_TEST_DIR}/ProcessorState.cpp
  ${FIRMWARE_TEST_DIR}/DriverImage.cpp
  ${FIRMWARE_TEST_DIR}/Dispatch.cpp
  ${FIRMWARE_TEST_DIR}/DispatchScenario.cpp
  ${FIRMWARE_TEST_DIR}/BootVolume.cpp
  ${FIRMWARE_TEST_DIR}/LinuxBoot.cpp
  ${FIRMWARE_TEST_DIR}/Console.cpp
  ${FIRMWARE_TEST_DIR}/EmbeddedDriver.cpp
  ${FIRMWARE_TEST_DIR}/Memory.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/HobListBuilder.cpp)
target_link_libraries(VariableMtrrFirmwareTest PRIVATE firmware cpu planner publisher)
set_target_properties(VariableMtrrFirmwareTest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VARIABLE_MTRR_IMAGE_DIR})
uefi_image(VariableMtrrFirmwareTest efi_application FirmwareTestEntryPoint)

# The .incbin is read when EmbeddedDriver.cpp is assembled: rebuild it
# whenever the driver image changes, and only after the driver is linked.
set_source_files_properties(
  ${FIRMWARE_TEST_DIR}/EmbeddedDriver.cpp PROPERTIES COMPILE_DEFINITIONS DRIVER_IMAGE_PATH="${FIRMWARE_TEST_DRIVER_IMAGE}"
                                                     OBJECT_DEPENDS ${FIRMWARE_TEST_DRIVER_IMAGE})
add_dependencies(VariableMtrrFirmwareTest VariableMtrrDriver)
