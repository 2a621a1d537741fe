// The modules assemble.mjs makes as it bundles, for the type checker.
declare module "telvaris:glue" {
  /** Starts the converter's module on the object given, which becomes the module. */
  export default function createTelvaris(module: object): Promise<unknown>;
}
declare module "telvaris:wasm" {
  /** The converter's wasm in base64. */
  const base64: string;
  export default base64;
}
declare module "telvaris:languages" {
  /** The detector's model of the languages in base64. */
  const base64: string;
  export default base64;
}
declare module "telvaris:worker" {
  /** The file worker's bundled code. */
  const source: string;
  export default source;
}
declare module "telvaris:documents" {
  /** The documents module's conversion, or what says it is not built in. */
  export function convertDocument(bytes: Uint8Array, options: object): unknown;
  /** The documents module's conversion of an SQL dump, or what says it is not built in. */
  export function convertDump(bytes: Uint8Array, options: object): unknown;
}
/** Node's Buffer, where the package finds no atob. */
declare const Buffer: { from(text: string, encoding: string): { toString(encoding: string): string } };
declare module "telvaris:document-formats" {
  /** One row of the documents module's table of kinds (telvaris_document_formats). */
  export interface DocumentFormat {
    kind: string | null;
    name: string;
    extensions: string[];
    converted: boolean;
    bothWays: boolean;
    recognised: "start" | "xml-any" | "xml-all" | "zip-entry" | "zip-mimetype";
    signs: number[][];
  }
  /** The table, and how a zip and an XML file start, as the build asked the module. */
  const facts: {
    formats: DocumentFormat[];
    zip: number[];
    xmlStarts: number[][];
    byteOrderMark: number[];
    xmlHead: number;
    /** The first lines of the tools' SQL dumps, looked for in their first dumpHead bytes. */
    dumpMarks: string[];
    dumpHead: number;
  };
  export default facts;
}
