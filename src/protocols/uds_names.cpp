/*
 * Turns single bytes of a diagnostic message into names, through three independent switches with
 * no shared state, tables to set up or order of calls. The returned views point at string
 * literals, so they stay valid for the whole run and can be kept without copying. A byte with no
 * case yields an empty view or false rather than an error, so callers test the result instead of
 * catching anything.
 */
#include "protocols/uds_names.h"

namespace tarv {

// Only request identifiers have cases. A positive response must be brought back first: 0x62 finds
// nothing here, while 0x62 - 0x40 = 0x22 gives "ReadDataByIdentifier". The negative response
// marker 0x7F has no case either.
std::string_view UdsServiceName(std::uint8_t service) {
  switch (service) {
    case 0x10: return "DiagnosticSessionControl";
    case 0x11: return "ECUReset";
    case 0x14: return "ClearDiagnosticInformation";
    case 0x19: return "ReadDTCInformation";
    case 0x22: return "ReadDataByIdentifier";
    case 0x23: return "ReadMemoryByAddress";
    case 0x24: return "ReadScalingDataByIdentifier";
    case 0x27: return "SecurityAccess";
    case 0x28: return "CommunicationControl";
    case 0x29: return "Authentication";
    case 0x2A: return "ReadDataByPeriodicIdentifier";
    case 0x2C: return "DynamicallyDefineDataIdentifier";
    case 0x2E: return "WriteDataByIdentifier";
    case 0x2F: return "InputOutputControlByIdentifier";
    case 0x31: return "RoutineControl";
    case 0x34: return "RequestDownload";
    case 0x35: return "RequestUpload";
    case 0x36: return "TransferData";
    case 0x37: return "RequestTransferExit";
    case 0x38: return "RequestFileTransfer";
    case 0x3D: return "WriteMemoryByAddress";
    case 0x3E: return "TesterPresent";
    case 0x83: return "AccessTimingParameter";
    case 0x84: return "SecuredDataTransmission";
    case 0x85: return "ControlDTCSetting";
    case 0x86: return "ResponseOnEvent";
    case 0x87: return "LinkControl";
    // This view has a null data pointer as well as zero length, so test it with empty() and don't
    // hand data() to code that expects a C string.
    default: return {};
  }
}

// Judges by the service byte alone and knows nothing of the message's length, so a caller must
// still check that a second byte exists. That byte's top bit asks for no positive response: in 3E
// 80 the sub-function is 0, found by masking with 0x7F.
bool UdsHasSubFunction(std::uint8_t service) {
  switch (service) {
    case 0x10:
    case 0x11:
    case 0x19:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x31:
    case 0x3E:
    case 0x83:
    case 0x85:
    case 0x86:
    case 0x87: return true;
    default: return false;
  }
}

// Expects the third byte of a negative response: 7F 22 31 means service 0x22 was refused with
// 0x31, "requestOutOfRange". The numbers overlap with service identifiers, where 0x31 is
// "RoutineControl", so passing the wrong byte gives a plausible but false name.
std::string_view UdsNrcName(std::uint8_t code) {
  switch (code) {
    case 0x10: return "generalReject";
    case 0x11: return "serviceNotSupported";
    case 0x12: return "subFunctionNotSupported";
    case 0x13: return "incorrectMessageLengthOrInvalidFormat";
    case 0x14: return "responseTooLong";
    case 0x21: return "busyRepeatRequest";
    case 0x22: return "conditionsNotCorrect";
    case 0x24: return "requestSequenceError";
    case 0x25: return "noResponseFromSubnetComponent";
    case 0x26: return "failurePreventsExecutionOfRequestedAction";
    case 0x31: return "requestOutOfRange";
    case 0x33: return "securityAccessDenied";
    case 0x34: return "authenticationRequired";
    case 0x35: return "invalidKey";
    case 0x36: return "exceededNumberOfAttempts";
    case 0x37: return "requiredTimeDelayNotExpired";
    case 0x50: return "certificateVerificationFailedInvalidTimePeriod";
    case 0x51: return "certificateVerificationFailedInvalidSignature";
    case 0x52: return "certificateVerificationFailedInvalidChainOfTrust";
    case 0x53: return "certificateVerificationFailedInvalidType";
    case 0x54: return "certificateVerificationFailedInvalidFormat";
    case 0x55: return "certificateVerificationFailedInvalidContent";
    case 0x56: return "certificateVerificationFailedInvalidScope";
    case 0x57: return "certificateVerificationFailedInvalidCertificate";
    case 0x58: return "ownershipVerificationFailed";
    case 0x59: return "challengeCalculationFailed";
    case 0x5A: return "settingAccessRightsFailed";
    case 0x5B: return "sessionKeyCreationDerivationFailed";
    case 0x5C: return "configurationDataUsageFailed";
    case 0x5D: return "deAuthenticationFailed";
    case 0x70: return "uploadDownloadNotAccepted";
    case 0x71: return "transferDataSuspended";
    case 0x72: return "generalProgrammingFailure";
    case 0x73: return "wrongBlockSequenceCounter";
    // Unlike the other codes this one is not a final refusal: the server is still working and
    // answers the same request again later.
    case 0x78: return "responsePending";
    case 0x7E: return "subFunctionNotSupportedInActiveSession";
    case 0x7F: return "serviceNotSupportedInActiveSession";
    case 0x81: return "rpmTooHigh";
    case 0x82: return "rpmTooLow";
    case 0x83: return "engineIsRunning";
    case 0x84: return "engineIsNotRunning";
    case 0x85: return "engineRunTimeTooLow";
    case 0x86: return "temperatureTooHigh";
    case 0x87: return "temperatureTooLow";
    case 0x88: return "vehicleSpeedTooHigh";
    case 0x89: return "vehicleSpeedTooLow";
    case 0x8A: return "throttlePedalTooHigh";
    case 0x8B: return "throttlePedalTooLow";
    case 0x8C: return "transmissionRangeNotInNeutral";
    case 0x8D: return "transmissionRangeNotInGear";
    case 0x8F: return "brakeSwitchesNotClosed";
    case 0x90: return "shifterLeverNotInPark";
    case 0x91: return "torqueConverterClutchLocked";
    case 0x92: return "voltageTooHigh";
    case 0x93: return "voltageTooLow";
    case 0x94: return "resourceTemporarilyNotAvailable";
    // Gaps inside the ranges, such as 0x8E between 0x8D and 0x8F, end here too.
    default: return {};
  }
}

}  // namespace tarv
