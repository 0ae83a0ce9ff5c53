# Writes OUT, a linker script giving each entry point the objects in OBJECTS ("|"-separated)
# define a second name, PREFIX_LTX_<name>.
#
# libltdl, which the unixODBC Driver Manager loads drivers with, looks every name up first as
# "<module>_LTX_<name>" (the module being the file's base name) and only then as the name itself,
# and the Driver Manager looks up every ODBC function at each connect. A failed look-up searches
# every library the driver depends on and formats an error text; with the second name the first
# look-up finds the entry point.
string(REPLACE "|" ";" objects "${OBJECTS}")
execute_process(COMMAND ${NM} --defined-only --extern-only ${objects}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on the entry points' objects")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ T (SQL|Config)[A-Za-z0-9]*" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(script "/* Written by cmake/ltdl_aliases.cmake. */\n")
foreach(name IN LISTS names)
  string(APPEND script "${PREFIX}_LTX_${name} = ${name};\n")
endforeach()
file(WRITE "${OUT}.tmp" "${script}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
