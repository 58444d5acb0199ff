# Our demuxers use libavformat 59's exported private helpers; refuse any other
# major at configure time. Also runs as a script: cmake -DVERSION=x.y.z -P.
function(media_ext_check_avformat version)
  if(NOT version MATCHES "^59\\.")
    message(FATAL_ERROR
      "media_ext needs libavformat 59.x, found ${version}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VERSION)
  media_ext_check_avformat(${VERSION})
endif()
