// Validates CycloneDX 1.6 JSON SBOMs against the format's JSON schema with the
// CycloneDX project's own library, and each licence expression against the SPDX
// identifiers the library knows; prints one "sbom:" line per valid file.
//
//   node validate-sbom.cjs FILE...
const { readFileSync } = require('node:fs')
const { basename } = require('node:path')
const { SPDX, Validation } = require('@cyclonedx/cyclonedx-library')

// The format version the SBOMs are written in (packaging/sbom/sbom.py).
const kFormatVersion = '1.6'

// The terms of an SPDX expression that are neither an identifier nor an operator.
function unknownTerms (expression) {
  return expression.split(/[\s()]+/).filter(
    term => term !== '' && !['AND', 'OR', 'WITH'].includes(term) && !SPDX.isSupportedSpdxId(term))
}

async function main () {
  const validator = new Validation.JsonStrictValidator(kFormatVersion)
  let failed = false
  for (const file of process.argv.slice(2)) {
    const text = readFileSync(file, 'utf8')
    const errors = await validator.validate(text)
    const bom = JSON.parse(text)
    const parts = [bom.metadata.component, ...(bom.components ?? [])]
    const unknown = parts.flatMap(part => (part.licenses ?? []).flatMap(
      choice => choice.expression ? unknownTerms(choice.expression) : []))
    if (errors !== null) {
      console.error(`${file}: not valid CycloneDX ${kFormatVersion}: ${JSON.stringify(errors)}`)
      failed = true
    } else if (unknown.length > 0) {
      console.error(`${file}: licence expressions name what SPDX does not: ${unknown.join(', ')}`)
      failed = true
    } else {
      console.log(`sbom: ${basename(file)}: valid CycloneDX ${kFormatVersion}`)
    }
  }
  process.exitCode = failed ? 1 : 0
}
main()
