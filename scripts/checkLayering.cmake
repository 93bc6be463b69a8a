# Fails when a file of src/FOLDER/ includes a folder of src/ that FOLDER may not
# include, naming the file and the line; run by the build before FOLDER's
# library is compiled (CMakeLists.txt, mend_library).
#
#   cmake -DSOURCE=<repository>/src -DFOLDER=train -DALLOWED=common,boost,correct
#         [-DSTAMP=file] -P checkLayering.cmake
#
# The include roots already stop a folder the library does not link; this
# catches what its links show through their headers (train/ sees spatial/
# through correct/), and a path that climbs out of the folder ("../x/y.h"),
# which the compiler resolves beside the file, past every include root.
cmake_minimum_required(VERSION 3.17)
foreach(variable SOURCE FOLDER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "checkLayering.cmake: -D${variable}= is missing")
  endif()
endforeach()
string(REPLACE "," ";" allowed "${ALLOWED}")
list(APPEND allowed ${FOLDER})
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
set(layers)
foreach(folder ${folders})
  if(IS_DIRECTORY ${SOURCE}/${folder})
    list(APPEND layers ${folder})
  endif()
endforeach()

set(include "^[ \t]*#[ \t]*include[ \t]*[\"<]")
set(faults)
file(GLOB files ${SOURCE}/${FOLDER}/*.h ${SOURCE}/${FOLDER}/*.cxx)
foreach(file ${files})
  file(STRINGS ${file} includes REGEX "${include}")
  set(wrong)
  foreach(line ${includes})
    if(line MATCHES "${include}\\.\\./")
      list(APPEND wrong "${line}")
    elseif(line MATCHES "${include}([A-Za-z0-9_]+)/")
      if(CMAKE_MATCH_1 IN_LIST layers AND NOT CMAKE_MATCH_1 IN_LIST allowed)
        list(APPEND wrong "${line}")
      endif()
    endif()
  endforeach()
  if(NOT wrong)
    continue()
  endif()
  # Only now the line numbers: the file as a list of lines, with the
  # characters that mean something in a CMake list taken out first.
  file(READ ${file} text)
  string(REGEX REPLACE "[][;\\]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  file(RELATIVE_PATH name ${SOURCE}/.. ${file})
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    foreach(bad ${wrong})
      string(REGEX REPLACE "[][;\\]" "_" bad "${bad}")
      if(line STREQUAL bad)
        string(STRIP "${line}" shown)
        list(APPEND faults "${name}:${number}: ${shown}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  string(REPLACE ";" "/, " named "${allowed}")
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "src/${FOLDER}/ may include only ${named}/ of src/ (its README.md), but:\n  ${faults}\n")
endif()
if(DEFINED STAMP)
  file(WRITE ${STAMP} "")
endif()
