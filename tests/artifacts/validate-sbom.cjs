// Validates CycloneDX 1.5 JSON SBOMs against the format's JSON schema with the
// CycloneDX project's own library; prints one "sbom:" line per valid file.
//
//   node validate-sbom.cjs FILE...
const { readFileSync } = require('node:fs')
const { basename } = require('node:path')
const { Validation } = require('@cyclonedx/cyclonedx-library')

// The format version the SBOMs are written in (packaging/sbom/sbom.py).
const kFormatVersion = '1.5'

async function main () {
  const validator = new Validation.JsonStrictValidator(kFormatVersion)
  let failed = false
  for (const file of process.argv.slice(2)) {
    const errors = await validator.validate(readFileSync(file, 'utf8'))
    if (errors === null) {
      console.log(`sbom: ${basename(file)}: valid CycloneDX 1.5`)
    } else {
      console.error(`${file}: not valid CycloneDX 1.5: ${JSON.stringify(errors)}`)
      failed = true
    }
  }
  process.exitCode = failed ? 1 : 0
}
main()
