// What the documents code finds around it, for the type check: the loader each bundle maps in,
// and the globals that documents-module.js sets on the page and its glue in the documents worker.

/** The documents module as emscripten makes it (see module.cpp for its entry points). */
interface TelvarisDocumentsModule {
  HEAPU8: Uint8Array;
  _malloc(size: number): number;
  _free(at: number): void;
  UTF8ToString(at: number): string;
  _telvaris_document_font(name: number, form: number): void;
  _telvaris_document_kind(bytes: number, size: number): number;
  _telvaris_document_formats(): number;
  _telvaris_convert_document(
    bytes: number, size: number, from: number, to: number, unicodeFont: number, legacyFont: number,
    replace: number
  ): number;
  _telvaris_convert_dump(bytes: number, size: number, from: number): number;
  _telvaris_convert_page(bytes: number, size: number, from: number, unicodeFont: number): number;
  _telvaris_document_output(): number;
  _telvaris_document_release(): void;
}

declare module "telvaris-documents-loader" {
  export function loadDocumentsModule(): Promise<TelvarisDocumentsModule>;
}

declare var telvarisDocumentsWasm: string | undefined;
declare var telvarisDocumentsWorker: string | undefined;
declare function createTelvarisDocuments(options?: {
  wasmBinary?: Uint8Array;
  instantiateWasm?(
    imports: WebAssembly.Imports,
    done: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void
  ): object;
}): Promise<TelvarisDocumentsModule>;
