# Runs the graphics demo for five frames with a capture and checks that the capture is a PNG.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env KYLIB_VIDEO=dummy KYLIB_AUDIO=dummy SDL_VIDEODRIVER=dummy
                        SDL_AUDIODRIVER=dummy KYLIB_EXIT_AFTER_FRAMES=5 KYLIB_CAPTURE=${WORK}/frame.png ${DEMO}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the demo ended with ${result}")
endif()
if(NOT EXISTS ${WORK}/frame.png)
  message(FATAL_ERROR "no capture was written")
endif()
file(READ ${WORK}/frame.png head LIMIT 8 HEX)
if(NOT head STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "the capture is not a PNG (${head})")
endif()
