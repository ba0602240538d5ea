/*
 * Gives devices a common base whose virtual calls a derived class replaces as needed: SPModbus
 * overrides InitSetting(), while QRXSPDevice overrides Reset(), Init() and RefreshStatus(). The
 * history and threshold calls are not virtual, so a device uses them as they are. The state is
 * public, and a derived class reaches it without accessors.
 */
#pragma once
// The host's virtual device: publication, history, alarm and threshold checks.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "host/qrx_controller.h"
#include "host/rule_value.h"
#include "host/vdevice_interface.h"

class HOST_API QRXVDevice : public VDeviceInterface {
public:
    QRXVDevice();
    ~QRXVDevice() override;

    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                        int& returned) override;

    virtual void Reset();
    virtual bool InitV(QRXVDevice* parent, unsigned int data_id, const Json::Value& settings);
    // The controller comes as a weak_ptr, which does not keep it alive: an override must lock() it
    // and test the result before use.
    virtual bool Init(std::weak_ptr<QRXController> controller, unsigned int data_id,
                      const Json::Value& settings);
    virtual bool InitSetting(const Json::Value& settings);
    virtual bool IsSupportDevice(const std::string& type) const;
    // The default is an empty pointer and, below, an empty list, so callers must test the result;
    // a device with children overrides both.
    virtual std::shared_ptr<QRXVDevice> GetChildVDevice(unsigned int /*index*/) { return {}; }
    virtual std::vector<std::shared_ptr<QRXVDevice>> GetAllChildVDevices() { return {}; }
    virtual int SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual float Get_SP_Value(unsigned int index, const std::string& name);
    virtual int RefreshStatus();

    // Host operations that devices call directly.
    void SaveDeviceHistory(const unsigned char* data, unsigned int len);
    void CheckThresholdBool(int kind, const std::string& key, const std::string& alarm_id,
                            const std::string& text, const std::string& text2, bool state,
                            unsigned short ordinal);
    bool CheckAOReport(const std::string& name, float value);
    void CheckThreshold(const std::string& name, const std::string& unit, const float& value,
                        int kind);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& values);

    // Host-held state that devices read and write.
    unsigned short signal_seq_ = 0;
    // Holds not_a_date_time until first assigned.
    boost::posix_time::ptime last_update_;
    bool data_ready_ = false;
    bool need_report_ = false;
    std::vector<rule_value> rule_values_;
    std::vector<std::string> ao_names_;
    std::map<std::string, float> ao_values_;
    // Indexing with [] adds a missing name with level 0; find() tells an unseen name from a stored
    // 0.
    std::map<std::string, int> threshold_levels_;
    std::map<std::string, float> threshold_values_;
};
