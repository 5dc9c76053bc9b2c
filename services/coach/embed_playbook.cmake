# Turns the default playbook into a C++ source at build time, so the service finds it on any machine.
# cmake -DIN=default_playbook.json -DOUT=default_playbook.cpp -P embed_playbook.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")vocaro_playbook\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from default_playbook.json; do not edit.\nnamespace vocaro::services {\nextern const char* const kDefaultPlaybookText;\nconst char* const kDefaultPlaybookText = R\"vocaro_playbook(${text})vocaro_playbook\";\n}  // namespace vocaro::services\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
