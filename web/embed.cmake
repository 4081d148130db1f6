# Writes OUT, a C++ source that holds the files JS and HTML as string constants.
file(READ ${JS} js)
file(READ ${HTML} html)
foreach(text js html)
  string(FIND "${${text}}" ")asset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text} holds the raw string delimiter )asset\"")
  endif()
endforeach()
file(WRITE ${OUT} "#include \"web/assets.h\"\nnamespace prnctrl::web {\n"
  "const std::string_view kClientLibrary = R\"asset(${js})asset\";\n"
  "const std::string_view kIndexPage = R\"asset(${html})asset\";\n}\n")
