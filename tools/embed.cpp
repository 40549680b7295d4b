// umbx_embed <input> <symbol> <output.cpp>
// Writes <input>, gzip-compressed at level 9, as a byte array with its size.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: umbx_embed <input> <symbol> <output.cpp>\n";
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::cerr << "umbx_embed: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::vector<unsigned char> text((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());

    z_stream stream{};
    // 15 + 16: gzip wrapper
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    std::vector<unsigned char> packed(deflateBound(&stream, text.size()) + 64);
    stream.next_in = const_cast<unsigned char*>(text.data());
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
    {
        std::cerr << "umbx_embed: compression of " << argv[1] << " failed\n";
        deflateEnd(&stream);
        return 1;
    }
    packed.resize(stream.total_out);
    deflateEnd(&stream);

    const std::string tmp = std::string(argv[3]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << "// Generated from " << argv[1] << "; do not edit.\n"
            << "namespace Umbravis { namespace EmbeddedData {\n"
            << "extern const unsigned char " << argv[2] << "[];\n"
            << "extern const unsigned int " << argv[2] << "_size;\n"
            << "const unsigned char " << argv[2] << "[] = {";
        for (std::size_t i = 0; i < packed.size(); ++i)
        {
            if (i % 16 == 0)
                out << "\n";
            out << static_cast<unsigned>(packed[i]) << ",";
        }
        out << "\n};\nconst unsigned int " << argv[2] << "_size = " << packed.size() << "u;\n"
            << "}}\n";
        if (!out)
        {
            std::cerr << "umbx_embed: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[3]) != 0)
    {
        std::cerr << "umbx_embed: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
