# Lays out one version folder of the launcher in STAGE and packs it into ARCHIVE (tar compressed with zstd):
#   tamberol                                the program (PROGRAM)
#   icons/hicolor/{n}x{n}/apps/ICON_NAME     its icons (ICONS: {n}x{n}.png files), where the tray finds them
#   DESKTOP_NAME                            the desktop file template (DESKTOP)
#   licenses/                               the collected licence texts (LICENSES)
# Run as a script: cmake -DPROGRAM= -DICONS= -DICON_NAME= -DDESKTOP= -DLICENSES= -DSTAGE= -DARCHIVE= -P ...
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})

file(COPY_FILE ${PROGRAM} ${STAGE}/tamberol)
file(CHMOD ${STAGE}/tamberol PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(GLOB icons ${ICONS}/*x*.png)
foreach(icon ${icons})
  get_filename_component(size ${icon} NAME_WE)
  file(MAKE_DIRECTORY ${STAGE}/icons/hicolor/${size}/apps)
  file(COPY_FILE ${icon} ${STAGE}/icons/hicolor/${size}/apps/${ICON_NAME})
endforeach()

get_filename_component(desktop_name ${DESKTOP} NAME)
file(COPY_FILE ${DESKTOP} ${STAGE}/${desktop_name})
file(COPY ${LICENSES}/ DESTINATION ${STAGE}/licenses)

# A fixed time stamp: the same inputs give the same archive.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ARCHIVE}.partial --zstd "--mtime=1970-01-01 00:00:00 UTC" -- tamberol icons ${desktop_name} licenses
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "Could not pack ${STAGE} into ${ARCHIVE}")
endif()
file(RENAME ${ARCHIVE}.partial ${ARCHIVE})
