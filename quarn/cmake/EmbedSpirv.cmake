# Writes a SPIR-V binary (SPV) as a byte array into CPP with its declaration in HPP.
file(READ ${SPV} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${HPP} "#pragma once\nnamespace ${NAMESPACE} {\nextern const unsigned char ${SYMBOL}_spirv[];\nextern const unsigned long ${SYMBOL}_spirv_size;\n}\n")
file(WRITE ${CPP} "#include <${NAMESPACE}/${SYMBOL}.hpp>\nnamespace ${NAMESPACE} {\nalignas(4) const unsigned char ${SYMBOL}_spirv[] = {\n${bytes}\n};\nconst unsigned long ${SYMBOL}_spirv_size = ${byte_count};\n}\n")
