// Command-line entry: hoarscan mtz-filename [output-directory]
#include <exception>
#include <iostream>
#include <string>

#include "util/file_utils.h"

int main(int argc, char** argv) {
  try {
    // argc counts the program name: 2 is the file alone, 3 adds the directory.
    if (argc != 2 && argc != 3)
      throw std::string("Usage: hoarscan mtz-filename [output-directory]");
    const std::string mtz_filename = argv[1];
    const std::string output_directory = argc == 3 ? argv[2] : ".";
    // Runs before the input check, so a failed check comes after this step.
    hoarscan::create_directory(output_directory);
    hoarscan::check_file_exists_safe(mtz_filename);
  } catch (const std::exception& e) {
    std::cerr << "Exception encountered: " << e.what() << std::endl;
  } catch (const std::string& message) {
    // The usage text lands here: a std::string is not a std::exception, so the handler above
    // passes it by.
    std::cerr << "Exception encountered: " << message << std::endl;
  } catch (...) {
    std::cerr << "Unknown exception encountered." << std::endl;
  }
  return 0;
}
