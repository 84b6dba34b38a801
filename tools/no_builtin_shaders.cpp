// The built-in shader archive of the library that the build tools link: empty. The tools make
// the real archive, which only the library proper carries.
extern const unsigned char kBuiltinShaderArchive[];
extern const unsigned int kBuiltinShaderArchiveSize;
const unsigned char kBuiltinShaderArchive[] = {0};
const unsigned int kBuiltinShaderArchiveSize = 0;
