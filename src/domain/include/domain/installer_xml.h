// Installer XML: configuration units as records of fields below
// installer/db, read for one architecture and OS generation and written
// with secrets optionally blanked.
#pragma once

#include <memory>
#include <string>

#include "app/services/specification.h"
#include "core/xml_parser.h"
#include "domain/installation_files.h"
#include "fs/file_object.h"

namespace EnterpriseInstaller {

// Adds every record that applies to the architecture and OS generation to
// the specification, in document order; on an error the records added
// before stay.
void ReadUnitsFromFile(i_file& file, Specification& specification, const std::string& architecture,
                       const std::string& generation);
// Reads the fields of one record into the unit.
void ReadUnit(const xml_parser::tag& record, SpecificationUnit& unit,
              const std::u16string& architecture, const std::u16string& generation);
// A new specification from the file; empty selectors take the running
// system's generation and native architecture.
std::shared_ptr<Specification> CreateSpecificationFromFile(i_file& file,
                                                           const std::string& generation,
                                                           const std::string& architecture);

// Writes every unit as installer XML (byte-order mark, header, indented
// elements) and flushes the file; with hideSecrets the values of hidden
// properties are written empty. A write failure throws the file's error.
void WriteUnitsToFile(const Specification& specification, o_file& file, bool hideSecrets);
void WriteUnit(const SpecificationUnit& unit, xml_parser::tag& record, bool hideSecrets);

// The product resource file for the user-interface language: "<lang>/
// resource.xml" for a language other than "" and "en", falling back to the
// top-level "resource.xml", whose errors propagate.
std::shared_ptr<si_file> OpenLocalizedResourceXml(InstallationFiles& files,
                                                  const std::string& language);

}  // namespace EnterpriseInstaller
